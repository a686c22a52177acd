# Read by tools/sql-reach through CMAKE_PROJECT_INCLUDE: once every folder is
# configured, the SQL library (and only it) is compiled for gcov, unoptimised
# so that its lines map one to one, and the random tester links the runtime.
function(nx_sql_reach_instrument)
  target_compile_options(nx_sql PRIVATE --coverage -O0)
  target_link_options(sql_fuzz PRIVATE --coverage)
  # The tester's workers then write their counts before they leave.
  target_compile_definitions(sql_fuzz PRIVATE NX_SQL_REACH=1)
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL nx_sql_reach_instrument)
