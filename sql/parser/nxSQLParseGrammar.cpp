// The SQL grammar as text, and the reader that turns grammar text into the
// nodes both walks interpret. The alternative numbers are the contract with
// the statement compiler: never reorder alternatives. Rules marked "@" keep
// their results per token position (see the memo in nxSQLParse.h): the ones
// that ordered choice tries again at the same token.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <atomic>
#include <string>

#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllException.h"
#include "nxllLockedFuncs.h"

namespace {

// The grammar text the reader turns into nodes. A line starting in column one begins a rule,
// indented lines continue it, and empty lines are dropped. A word without lowercase letters names
// a token kind (SELECT, #L, N); a mixed-case word is a rule call; Identifier is the identifier
// node. In each choice, labels must count up from 0. A group with one alternative adds no choice
// node, so parentheses around a single item change nothing in the record.
constexpr std::string_view kSqlGrammar = R"GRAMMAR(
Script =
    { LoggingSwitch | TimeoutPragma | OptionPragma | VerboseLoggingSwitch | FeatureSwitch }
    { [ Statement ] // ';' }+ [ ';' ] <eof>
Statement = { CopyBlobsSwitch | IndexesSwitch | SimplifySwitch } SqlStatement
SqlStatement =
     0: InsertStatement
  |  1: UpdateStatement
  |  2: DeleteStatement
  |  3: LogStatement
  |  4: CreateStatement
  |  5: DropStatement
  |  6: AlterStatement
  |  7: Assertion
  |  8: TableExp
  |  9: ReturnStatement
  | 10: DeclareStatement
  | 11: SetStatement
  | 12: LeaveStatement
  | 13: IterateStatement
  | 14: IfStatement
  | 15: WhileStatement
  | 16: RepeatStatement
  | 17: CallStatement
  | 18: ( EXPLAIN TableExp | RoutineCall )
  | 19: StartTransaction
  | 20: CommitStatement
  | 21: RollbackStatement
  | 22: TryStatement
  | 23: SignalStatement
  | 24: SetPasswords
  | 25: UseStatement
  | 26: CompoundStatement
  | 27: ExecuteImmediate
  | 28: OpenStatement
  | 29: FetchStatement
  | 30: CloseStatement
  | 31: EnableStatement
  | 32: EXPLAIN TableExp
StatementList = { SqlStatement // ';' }+ ';'
CompoundStatement = Block
Block = BEGIN [ [ NOT ] ATOMIC ] StatementList END

LoggingSwitch = #L ( '+' | '-' )
TimeoutPragma = #T <unsigned_integer_literal>
OptionPragma = #OPT '::' Identifier '::' Identifier [ '=' <character_string_literal> ]
VerboseLoggingSwitch = #V ( '+' | '-' )
FeatureSwitch = #F Name ( '+' | '-' )
CopyBlobsSwitch = #B ( '+' | '-' )
IndexesSwitch = #I ( '+' | '-' )
SimplifySwitch = #S ( '+' | '-' )

Name = Identifier | <quoted_name> | <quoted_temp_name>
ColumnName = Name
TableAlias = [ AS ] Name

DeclareStatement =
    DECLARE { Identifier // ',' }+ ( DataType [ DEFAULT DefaultValue ] | CURSOR FOR SelectStatement )
SetStatement = SET Name [ '.' Name ] '=' ( NULL | DEFAULT | CondExp )
IfStatement =
    IF CondExp THEN StatementList { ELSEIF CondExp THEN StatementList } [ ELSE StatementList ] END IF
WhileStatement = WHILE CondExp DO StatementList END WHILE
RepeatStatement = REPEAT StatementList UNTIL CondExp END REPEAT
LeaveStatement = LEAVE
IterateStatement = ITERATE
ReturnStatement = RETURN [ CondExp | NestedTableExp ]
@NestedTableExp = '(' NestedTableExp ')' | TableExp
TryStatement = TRY StatementList { CATCH CondExp [ StatementList ] }+ END
SignalStatement = SIGNAL SimpleExpression
OpenStatement = OPEN Identifier
FetchStatement =
    FETCH [ CURRENT | NEXT | PRIOR | FIRST | LAST | ABSOLUTE SimpleExpression | RELATIVE SimpleExpression ]
    FROM Identifier INTO { Identifier // ',' }+
CloseStatement = CLOSE ( INACTIVE ( TABLES | FOLDERS ) | Identifier )

CallStatement = CALL Name [ '.' Name ] '(' { SimpleExpression // ',' } ')'
RoutineCall = Name [ '.' Name ] '(' { SimpleExpression // ',' } ')'
ExecuteImmediate = EXECUTE IMMEDIATE SimpleExpression
LogStatement = LOGMESSAGE '(' { SimpleExpression // ',' } ')'

StartTransaction = START TRANSACTION [ SERIALIZABLE | SNAPSHOT ]
CommitStatement = COMMIT [ WORK ]
RollbackStatement = ROLLBACK [ WORK ]
UseStatement = USE ( Name | DEFAULT_ALIAS )
SetPasswords = SET PASSWORDS [ [ ADD | REMOVE ] PasswordList ]
PasswordList = { <character_string_literal> // ',' }+
EnableStatement = ( ENABLE | DISABLE ) ( TRIGGER | PROCEDURE | FUNCTION ) ( ALL | Name )
Assertion = ASSERT TABLE Name '=' TABLE Name [ IGNORE ORDER ]

@TableExp =
    ( 0: JoinOperand JoinClause { JoinClause } [ TableAlias ]
    | 1: NonJoinTableExp
    | 2: '(' TableExp ')' [ TableAlias ]
    )
    { ( UNION | EXCEPT ) [ ALL | DISTINCT ] NonJoinTableTerm }
@JoinTableExp = JoinOperand JoinClause { JoinClause } [ TableAlias ] | '(' TableExp ')' [ TableAlias ]
JoinClause =
     0: CROSS JOIN JoinOperand
  |  1: [ NATURAL ] [ INNER | LEFT [ OUTER ] | RIGHT [ OUTER ] | FULL [ OUTER ] ] JOIN JoinOperand
        [ ON CondExp | USING '(' UsingList ')' ]
@JoinOperand = TableRef | '(' TableExp ')' [ TableAlias ]
UsingList = { UsingColumn // ',' }+
UsingColumn = Name
@NonJoinTableExp = NonJoinTableTerm
NonJoinTableTerm = NonJoinTablePrimary { INTERSECT [ ALL | DISTINCT ] NonJoinTablePrimary }
@NonJoinTablePrimary = SelectStatement | '(' NonJoinTableExp ')' | TABLE '(' RoutineCall ')'
@NestedSelect = '(' NestedSelect ')' | SelectStatement

@SelectStatement =
    SELECT [ ALL | DISTINCT ]
    [ TOP ( ( '?' | ':' Name ) | SimpleExpression | <unsigned_integer_literal> ) [ PERCENT ]
      [ ',' ( ( '?' | ':' Name ) | SimpleExpression | <unsigned_integer_literal> ) ] ]
    SelectionList [ INTO Name [ '.' Name ] ] FROM TableRefList [ WHERE CondExp ] [ GROUP BY GroupColumnList ]
    [ HAVING CondExp ] [ ORDER BY OrderList ]
SelectionList = { Selection // ',' }+
Selection = '*' | CondExp [ ColumnAlias ]
ColumnAlias = [ AS ] ColumnName
TableRefList = { FromItem // ',' }+
FromItem = ( JoinTableExp | TableRef ) [ '(' ColumnNameList ')' ]
@TableRef =
     0: Name [ '.' Name ] [ TableAlias ]
  |  1: TABLE '(' Name [ '.' Name ] '(' { SimpleExpression // ',' } ')' ')' TableAlias
GroupColumnList = { GroupColumn // ',' }+
GroupColumn = Name [ '.' Name ] Collation
OrderList = { OrderItem // ',' }+
OrderItem = ( OrderColumn | <unsigned_integer_literal> ) OrderOptions
OrderColumn = Name [ '.' Name ]
OrderOptions = Collation { IGNORE CASE } [ ASC | DESC ] [ NULLS ( FIRST | LAST | ONLY ) | NO NULLS ]
Collation = [ ( COLLATE <character_string_literal> | LOCALE <unsigned_integer_literal> ) CompareFlags ]
CompareFlags = { IGNORE ( KANA TYPE | NONSPACE | SYMBOLS | WIDTH ) } [ USE STRING SORT ]

InsertStatement =
    INSERT INTO Name [ '.' Name ] ( DEFAULT VALUES | [ '(' ColumnNameList ')' ] ( ValuesClause | TableExp ) )
ColumnNameList = { ColumnNameItem // ',' }+
ColumnNameItem = Name
ValuesClause = VALUES { '(' ValueList ')' // ',' }+
ValueList = { ValueItem // ',' }+
ValueItem = DEFAULT | NULL | SimpleExpression
UpdateStatement = UPDATE TableRef SET UpdateList [ WHERE CondExp ]
UpdateList = { UpdateItem // ',' }+
UpdateItem = Name [ '.' Name ] '=' ( NULL | SimpleExpression | DEFAULT )
DeleteStatement = DELETE FROM TableRef [ WHERE CondExp ]

@CondExp = { CondTerm // OR }+
CondTerm = { CondFactor // AND }+
CondFactor = [ NOT ] CondPrimary
CondPrimary =
     0: ExistsPredicate
  |  1: UniquePredicate
  |  2: ContainsPredicate
  |  3: SimpleExpression
        [ ( 0: ComparisonClause
          | 1: [ NOT ] BetweenClause
          | 2: [ NOT ] LikeClause
          | 3: [ NOT ] SimilarClause
          | 4: [ NOT ] InClause
          | 5: MatchClause
          | 6: IsClause
          ) ]
ComparisonClause = ( '=' | '<=' | '<' | '>' | '>=' | '<>' | '%' | '%%' ) ( AllOrAnyClause | SimpleExpression )
AllOrAnyClause = ( ALL | ANY | SOME ) '(' SelectStatement ')'
BetweenClause = BETWEEN SimpleExpression AND SimpleExpression
LikeClause = LIKE SimpleExpression [ ESCAPE SimpleExpression ] [ IGNORE CASE ]
SimilarClause = SIMILAR [ TO ] SimpleExpression [ IGNORE CASE ]
InClause = IN '(' ( SelectStatement | SimpleExpressionList ) ')'
SimpleExpressionList = { SimpleExpression // ',' }+
MatchClause = MATCH [ UNIQUE ] [ PARTIAL | FULL | SIMPLE ] '(' SelectStatement ')'
IsClause = IS [ NOT ] ( NULL | TRUE | FALSE | UNKNOWN )
ExistsPredicate = EXISTS '(' SelectStatement ')'
UniquePredicate = UNIQUE '(' TableExp ')'
ContainsPredicate = CONTAINS '(' Name ',' FullTextSearchCondition ')'
FullTextSearchCondition = { FullTextSearchTerm // OR }
FullTextSearchTerm = { FullTextSearchFactor // AND }
FullTextSearchFactor = [ NOT ] [ STARTS WITH ] SimpleExpression

@SimpleExpression = { Term // ( '+' | '-' | '||' ) }+
Term = { Factor // ( '*' | '/' ) }+
Factor =
    [ '-' ]
    ( 0: ( 0: StringLiteral
         | 1: IntegerLiteral
         | 2: FloatLiteral
         | 3: BooleanLiteral
         | 4: DateLiteral
         | 5: IsoDateLiteral
         | 6: TimeLiteral
         | 7: TimestampLiteral
         | 8: IntervalLiteral
         | 9: BlobLiteral
         | 10: GuidLiteral
         | 11: UnicodeLiteral
         | 12: NULL
         )
    | 1: BuiltinFunction
    | 2: FieldReference
    | 3: Aggregate
    | 4: ParenthesizedExpression
    | 5: '?'
    | 6: ':' Name
    )
ParenthesizedExpression = '(' ( CondExp | SelectStatement ) ')'
FieldReference = Name [ '.' ( Name [ '.' Name ] | '*' ) ] [ ArgumentList ]
ArgumentList = '(' { SimpleExpression // ',' } ')'
Aggregate =
     0: COUNT '(' ( '*' | [ ALL | DISTINCT ] SimpleExpression ) ')'
  |  1: ( 0: MIN
        | 1: MAX
        | 2: SUM
        | 3: AVG
        | 4: MED
        | 5: WINSORIZED_MEAN
        | 6: WINSORIZED_MEAN_TOP
        | 7: WINSORIZED_MEAN_BOTTOM
        | 8: STD
        | 9: LIST
        )
        '(' [ ALL | DISTINCT ] SimpleExpression ')'

StringLiteral = { [ N ] <character_string_literal> }+
UnicodeLiteral = U '&' { <character_string_literal> }+ [ UESCAPE <character_string_literal> ]
IntegerLiteral = <unsigned_integer_literal>
SignedIntegerLiteral = [ '-' ] <unsigned_integer_literal>
FloatLiteral = <float_literal>
SignedFloatLiteral = [ '-' ] <float_literal>
BooleanLiteral = TRUE | FALSE | UNKNOWN
DateLiteral = DATE <character_string_literal>
IsoDateLiteral = ISODATE <character_string_literal>
TimeLiteral = TIME <character_string_literal>
TimestampLiteral = ( DATETIME | TIMESTAMP ) <character_string_literal>
IntervalLiteral =
    INTERVAL [ '+' | '-' ] ( ( '?' | ':' Name ) | <character_string_literal> )
    ( YEAR | MONTH | DAY | HOUR | MINUTE | SECOND ) [ TO ( YEAR | MONTH | DAY | HOUR | MINUTE | SECOND ) ]
BlobLiteral = X { <character_string_literal> }+ | <bracketed_binary_string_literal>
GuidLiteral = GUID <character_string_literal>
DefaultValue =
     0: NULL
  |  1: ( 0: SignedFloatLiteral
        | 1: SignedIntegerLiteral
        | 2: StringLiteral
        | 3: DateLiteral
        | 4: IsoDateLiteral
        | 5: TimeLiteral
        | 6: TimestampLiteral
        | 7: IntervalLiteral
        | 8: BooleanLiteral
        | 9: BlobLiteral
        | 10: GuidLiteral
        | 11: NULL
        )
  |  2: EMPTY
  |  3: CURRENT_DATE
  |  4: CURRENT_TIME
  |  5: LOCALTIME
  |  6: CURRENT_TIMESTAMP
  |  7: CURRENT_DATETIME
  |  8: LOCALTIMESTAMP
  |  9: NEWGUID
  | 10: CURRENT_USER
  | 11: USER
  | 12: SESSION_USER
  | 13: NEXTLSN

BuiltinFunction =
     0: CASE CaseBody
  |  1: CAST CastBody
  |  2: ( CHARACTER_LENGTH | CHAR_LENGTH ) '(' SimpleExpression [ USING ( CHARACTERS | OCTETS ) ] ')'
  |  3: OCTET_LENGTH '(' SimpleExpression ')'
  |  4: COALESCE CoalesceArguments
  |  5: EXTRACT '('
        ( 0: YEAR
        | 1: QUARTER
        | 2: MONTH
        | 3: DAY
        | 4: HOUR
        | 5: MINUTE
        | 6: SECOND
        | 7: DAYOFYEAR
        | 8: ISODAYOFWEEK
        | 9: ISOWEEK
        | 10: ISOMONTH
        | 11: ISOYEAR
        | 12: ISOWEEKOFMONTH
        | 13: ISODAYOFMONTH
        | 14: ISODAYOFYEAR
        )
        FROM SimpleExpression ')'
  |  6: NULLIF '(' SimpleExpression ',' SimpleExpression ')'
  |  7: POSITION '(' SimpleExpression IN SimpleExpression [ USING ( CHARACTERS | OCTETS ) ] ')'
  |  8: SUBSTRING '(' SimpleExpression SubstringTail ')'
  |  9: OVERLAY '(' SimpleExpression PLACING SimpleExpression
        ( IN ( YEAR | MONTH | DAY | HOUR | MINUTE | SECOND ) | SubstringTail ) ')'
  | 10: SYSTEM_ROW#
  | 11: TRIM '(' [ LEADING | TRAILING | BOTH ] [ SimpleExpression ] [ FROM SimpleExpression ] ')'
  | 12: DateConstructor
  | 13: IsoDateConstructor
CaseBody = ( SimpleExpression SimpleWhenClauseList | WhenClauseList ) [ ELSE ( NULL | SimpleExpression ) ] END
WhenClauseList = { WhenClause }+
WhenClause = WHEN CondExp THEN ( NULL | SimpleExpression )
SimpleWhenClauseList = { SimpleWhenClause }+
SimpleWhenClause = WHEN SimpleExpression THEN ( NULL | SimpleExpression )
CastBody = '(' ( NULL | SimpleExpression ) AS DataType ')'
CoalesceArguments = '(' { SimpleExpression // ',' }+ ')'
SubstringTail =
     0: FROM [ LEFT | RIGHT ] SimpleExpression [ ( FOR | TO ) [ LEFT | RIGHT ] SimpleExpression ]
        [ USING ( CHARACTERS | OCTETS ) ]
  |  1: SIMILAR [ TO ] SimpleExpression [ IGNORE CASE ] [ GROUP SimpleExpression ]
DateConstructor =
    DATE '(' [ DateDefaults ] DatePartValue [ YEAR ]
    [ ','
      ( 0: MonthName [ MONTH ] OverflowClause [ DayTail ]
      | 1: DatePartSelector
           ( QUARTER OverflowClause | DAYOFYEAR OverflowClause | [ MONTH ] OverflowClause [ DayTail ] )
      ) ]
    ')'
IsoDateConstructor =
    ISODATE '(' [ DateDefaults ] DatePartValue [ ISOYEAR ]
    [ ','
      ( 0: MonthName [ ISOMONTH ] OverflowClause [ IsoWeekTail ]
      | 1: DatePartSelector
           ( 0: ISODAYOFYEAR OverflowClause
           | 1: ISOMONTH OverflowClause [ IsoWeekTail ]
           | 2: [ ISOWEEK ] OverflowClause [ WeekdayTail ]
           )
      ) ]
    ')'
DateDefaults = DEFAULT [ DatePartSelector ] [ OverflowClause ] ','
DatePartValue = NULL | PREV | CURRENT | NEXT | [ EXTRACT FROM ] SimpleExpression
DatePartSelector = FIRST | LAST | DatePartValue
MonthName =
     0: ( JAN | JANUARY )
  |  1: ( FEB | FEBRUARY )
  |  2: ( MAR | MARCH )
  |  3: ( APR | APRIL )
  |  4: MAY
  |  5: ( JUN | JUNE )
  |  6: ( JUL | JULY )
  |  7: ( AUG | AUGUST )
  |  8: ( SEP | SEPTEMBER )
  |  9: ( OCT | OCTOBER )
  | 10: ( NOV | NOVEMBER )
  | 11: ( DEC | DECEMBER )
DayTail =
    ',' DatePartSelector
    [ DAY OverflowClause | OverflowClause [ WeekdaySelector [ ISODAYOFWEEK ] OverflowClause ] ]
IsoWeekTail =
    ',' DatePartSelector ( ISOWEEKOFMONTH OverflowClause [ WeekdayTail ] | [ ISODAYOFMONTH ] OverflowClause )
WeekdayTail = ',' WeekdaySelector [ ISODAYOFWEEK ] OverflowClause
WeekdaySelector = WeekdayName | DatePartSelector
WeekdayName =
     0: ( MO | MON | MONDAY )
  |  1: ( TU | TUE | TUES | TUESDAY )
  |  2: ( WE | WED | WEDNESDAY )
  |  3: ( TH | THU | THUR | THURSDAY )
  |  4: ( FR | FRI | FRIDAY )
  |  5: ( SA | SAT | SATURDAY )
  |  6: ( SU | SUN | SUNDAY )
OverflowClause = OverflowMode
OverflowMode = [ ( RESTRICT | SIGNAL | CASCADE ) [ OVERFLOW ] ]
CreateStatement =
    CREATE
    ( 0: [ OR ALTER ] ( CreateFunction | CreateProcedure | CreateTrigger | UserDefinition )
    | 1: ( CreateIndex | CreateTable | CreateView | CreateAssembly | CreateAlias )
    )
AlterStatement = ALTER ( AlterTable | AlterAlias | AlterSystemPassword | UserDefinition | AlterCurrentUser )
DropStatement =
    DROP
    ( 0: TABLE IfExists Name [ '.' Name ] [ RESTRICT ]
    | 1: INDEX IfExists Name '.' Name [ '.' Name ]
    | 2: DropRoutine
    | 3: TRIGGER IfExists Name [ '.' Name ]
    | 4: VIEW IfExists Name [ '.' Name ] [ RESTRICT ]
    | 5: ASSEMBLY IfExists Name
    | 6: ALIAS IfExists Name
    | 7: USER IfExists Name
    )
DropRoutine = ( ROUTINE | PROCEDURE | FUNCTION ) IfExists Name [ '.' Name ] [ RESTRICT ] [ NORESTRICT ]
IfExists = [ IF EXISTS ]
WithBestFit = [ WITH BESTFIT ]
CreateTable =
    [ ( GLOBAL | LOCAL ) TEMPORARY ] TABLE Name [ '.' Name ]
    ( 0: [ DESCRIPTION <character_string_literal> ]
         [ ( BLOCKSIZE | BLOCK [ SIZE ] ) <unsigned_integer_literal> ]
         [ ( INITIALSIZE | INITIAL [ SIZE ] ) <unsigned_integer_literal> ]
         [ ( GROWSIZE | GROW [ SIZE ] ) <unsigned_integer_literal> ]
         [ STORAGE [ ENGINE ] <character_string_literal> ]
         [ ENCRYPTION [ ENGINE ] <character_string_literal> [ ENCRYPT WITH <character_string_literal> ] ]
         [ DEFAULT ( CHARACTER SET <character_string_literal> | CODEPAGE <unsigned_integer_literal> ) ]
         [ DEFAULT ( COLLATION <character_string_literal> | LOCALE <unsigned_integer_literal> ) CompareFlags ]
         '(' { ( ColumnDefinition | TableConstraint | LIKE Name [ '.' Name ] ) // ',' }+ ')'
    | 1: [ '(' ColumnNameList ')' ] AS '(' SelectStatement ')' WITH [ NO ] DATA
    )
ColumnDefinition =
    ColumnName DataType [ DEFAULT DefaultValue ] [ NOT NULL ]
    { [ CONSTRAINT Name ] ( PRIMARY KEY | UNIQUE | CHECK '(' CondExp ')' ) }
    [ [ CONSTRAINT Name ] REFERENCES Name [ '(' ColumnName ')' ]
      { ON
        ( 0: UPDATE ( CASCADE | RESTRICT | SET NULL | SET DEFAULT )
        | 1: DELETE ( CASCADE | RESTRICT | SET NULL | SET DEFAULT )
        ) } ]
    [ DESCRIPTION <character_string_literal> ]
TableConstraint =
    [ CONSTRAINT Name ] ( PrimaryKeyConstraint | UniqueConstraint | ForeignKeyConstraint | CheckConstraint )
PrimaryKeyConstraint = PRIMARY KEY ConstraintColumns
UniqueConstraint = UNIQUE ConstraintColumns
ForeignKeyConstraint =
    FOREIGN KEY ConstraintColumns REFERENCES Name [ ReferencedColumns ]
    { ON
      ( 0: UPDATE ( CASCADE | RESTRICT | SET NULL | SET DEFAULT )
      | 1: DELETE ( CASCADE | RESTRICT | SET NULL | SET DEFAULT )
      ) }
CheckConstraint = CHECK '(' CondExp ')'
ConstraintColumns = '(' { ColumnName // ',' }+ ')'
ReferencedColumns = '(' { ColumnName // ',' }+ ')'
AlterTable =
    TABLE Name [ '.' Name ]
    ( 0: ADD ( [ COLUMN ] ColumnDefinition | TableConstraint )
    | 1: ALTER [ COLUMN ] ColumnName
         ( 0: SET DEFAULT DefaultValue
         | 1: DROP ( DEFAULT | CONSTRAINT NOT NULL )
         | 2: ADD CONSTRAINT NOT NULL
         | 3: SET DESCRIPTION <character_string_literal>
         | 4: CAST [ AS ] DataType ( IGNORE | RESTRICT ) WithBestFit
         | 5: RENAME [ TO ] Name ( IGNORE | RESTRICT )
         )
    | 2: DROP ( [ COLUMN IfExists ] ColumnName [ RESTRICT ] | CONSTRAINT IfExists Name [ RESTRICT ] )
    | 3: SET
         ( 0: DESCRIPTION [ TO ] <character_string_literal>
         | 1: ( NEXT | CURRENT ) AUTOINC [ TO ] SimpleExpression
         )
    | 4: RENAME [ TO ] Name ( IGNORE | RESTRICT )
    )
CreateIndex =
    [ UNIQUE | PRIMARY ] INDEX Name [ ENGINE <character_string_literal> ] ON Name [ '.' Name ] '('
    { IndexElement // ',' }+ ')'
IndexElement = ColumnName OrderOptions
CreateView =
    VIEW Name [ '.' Name ] [ '(' ColumnNameList ')' ] [ DESCRIPTION <character_string_literal> ] AS TableExp
CreateFunction =
    FUNCTION Name [ '.' Name ] '(' [ { Name [ AS ] DataType // ',' } ] ')' RETURNS ( DataType | TABLE )
    RoutineCharacteristics [ DESCRIPTION <character_string_literal> ] [ AS ]
    ( Block | RETURN ( NestedSelect | CondExp ) | EXTERNAL [ NAME Name [ '.' Name [ '.' Name ] ] ] )
CreateProcedure =
    PROCEDURE Name [ '.' Name ] '(' { ParameterMode Name DataType // ',' } ')' RoutineCharacteristics
    [ DESCRIPTION <character_string_literal> ] [ AS ]
    ( ( Block | SqlStatement ) | EXTERNAL [ NAME Name [ '.' Name [ '.' Name ] ] ] )
ParameterMode = [ IN | OUT | INOUT ]
RoutineCharacteristics =
    { ( 0: LanguageClause
      | 1: DeterministicClause
      | 2: ( NO SQL | CONTAINS SQL | READS SQL DATA | MODIFIES SQL DATA )
      | 3: NullCallClause
      ) }
LanguageClause = LANGUAGE ( SQL | CLR )
DeterministicClause = [ NOT ] DETERMINISTIC
NullCallClause = RETURNS NULL ON NULL INPUT | CALLED ON NULL INPUT
CreateTrigger =
    TRIGGER Name [ '.' Name ] ( BEFORE | AFTER )
    { ( INSERT | UPDATE [ OF ColumnNameList ] | DELETE ) // ',' }+ ON Name
    [ REFERENCING { OLD [ ROW ] [ AS ] Name | NEW [ ROW ] [ AS ] Name }+ ]
    [ DESCRIPTION <character_string_literal> ] [ AS ] [ FOR EACH ROW ] [ WHEN '(' CondExp ')' ]
    ( Block | SqlStatement )
CreateAlias = ALIAS Name FROM ( <character_string_literal> [ ENFORCE ] | MEMORY )
AlterAlias = ALIAS Name SET ( PATH TO ( <character_string_literal> [ ENFORCE ] | MEMORY ) | NAME TO Name )
CreateAssembly = [ SCRIPT | NET ] ASSEMBLY Name [ AUTHORIZATION Name ] FROM <character_string_literal>
UserDefinition = USER [ IF [ NOT ] EXISTS ] Name '(' { UserOperation // ',' }+ ')'
UserOperation =
     0: SET
        ( 0: PASSWORD [ TO ] SimpleExpression
        | 1: GLOBAL ACCESS [ TO ] AccessRights
        | 2: ALIAS ACCESS [ FOR ] Name [ TO ] AccessRights
        | 3: TABLE ACCESS [ FOR ] Name [ '.' Name ] [ TO ] AccessRights
        )
  |  1: ADD TABLE PASSWORD SimpleExpression [ [ FOR ] ( '*' | Name ) '.' ( '*' | Name ) ]
  |  2: DROP
        ( 0: TABLE PASSWORD [ SimpleExpression ] [ [ FOR ] ( '*' | Name ) '.' ( '*' | Name ) ]
        | 1: ALIAS ACCESS [ FOR ] Name
        | 2: TABLE ACCESS [ FOR ] Name [ '.' Name ]
        | 3: ALL ( TABLE PASSWORDS | ACCESS )
        )
  |  3: ENABLE
  |  4: DISABLE
AccessRights = NONE | '(' [ { AccessRight // ',' }+ ] ')'
AccessRight = READ | WRITE | ADMIN
AlterCurrentUser = CURRENT_USER [ SET ] PASSWORD [ TO ] SimpleExpression
AlterSystemPassword =
    SYSTEMPASSWORD TO <character_string_literal> [ ENCRYPTION [ ENGINE ] <character_string_literal> ]
DataType =
     0: ( 0: TINYINT
        | 1: BYTE
        | 2: WORD
        | 3: DWORD
        | 4: INT
        | 5: INTEGER
        | 6: SMALLINT
        | 7: SHORTINT
        | 8: LARGEINT
        | 9: BIGINT
        | 10: AUTOINC [ '(' <unsigned_integer_literal> [ ',' <unsigned_integer_literal> ] ')' ]
        | 11: FLOAT FloatPrecision
        | 12: REAL
        | 13: DOUBLE PRECISION
        | 14: EXTENDED
        | 15: MONEY
        | 16: ( NUMERIC | DECIMAL | DEC ) PrecisionScale
        | 17: BCD PrecisionScale
        | 18: FMTBCD PrecisionScale
        )
  |  1: StringType
  |  2: ( DATE | TIME | ( DATETIME | TIMESTAMP ) )
  |  3: ( BOOL | BOOLEAN )
  |  4: ( 0: BLOB LargeObjectLength
        | 1: BINARY LARGE OBJECT LargeObjectLength
        | 2: IMAGE LargeObjectLength
        | 3: BYTEARRAY BytesLength
        )
  |  5: ( RECREV | GUID )
StringType = ( CharacterStringType | NationalStringType ) Collation
CharacterStringType =
    ( 0: TEXT LargeObjectLength
    | 1: CHARACTER LARGE OBJECT LargeObjectLength
    | 2: CHAR LARGE OBJECT LargeObjectLength
    | 3: CLOB LargeObjectLength
    | 4: SHORTSTRING StringLength
    | 5: ( CHAR [ VARYING ] | CHARACTER [ VARYING ] | VARCHAR ) StringLength
    | 6: SINGLECHAR
    | 7: NULLSTRING StringLength
    )
    [ CHARACTER SET <character_string_literal> | CODEPAGE <unsigned_integer_literal> ]
NationalStringType =
     0: ( NCHAR [ VARYING ] | NVARCHAR | NATIONAL ( CHARACTER | CHAR ) [ VARYING ] ) StringLength
  |  1: NTEXT LargeObjectLength
  |  2: NATIONAL CHARACTER LARGE OBJECT LargeObjectLength
  |  3: NCHAR LARGE OBJECT LargeObjectLength
  |  4: NCLOB LargeObjectLength
  |  5: NSINGLECHAR
FloatPrecision = [ '(' <unsigned_integer_literal> ')' ]
PrecisionScale = [ '(' <unsigned_integer_literal> [ ',' <unsigned_integer_literal> ] ')' ]
BytesLength = '(' <unsigned_integer_literal> ')'
StringLength = [ '(' <unsigned_integer_literal> ')' ]
LargeObjectLength = [ '(' <unsigned_integer_literal> ')' ]
)GRAMMAR";

// Raises with the prefix "SQL grammar: ". Being noreturn, it lets callers such as KindOf go on as
// if the check had passed.
[[noreturn]] void grammarFault(const std::string& aWhat) {
  throw EnxBaseException(platform::fromUtf8("SQL grammar: " + aWhat));
}

}  // namespace

// Recursive descent over the grammar notation.
class TSqlGrammarReader {
 public:
  // Maps each token name, as UTF-8, to its kind number, so KindOf can resolve quoted punctuation,
  // angle-bracket classes and capital keywords alike.
  TSqlGrammarReader(TSqlGrammar& aGrammar, std::string_view aText) : G(aGrammar), Text(aText) {
    const auto names = nxSqlTokenNames();
    // Any size other than the kind count is taken as the tokenizer not being started, and the
    // build stops before any kind lookup.
    if (names.size() != std::size_t(kSqlTokenKindCount)) grammarFault("token names are not started");
    // Index k of the name list is kind k. If two names were equal, emplace would keep the first
    // kind.
    for (std::int32_t k = 0; k < kSqlTokenKindCount; ++k) Kinds.emplace(platform::toUtf8(names[std::size_t(k)]), k);
  }

  // Runs in two passes: first chunks into named rules, then each body into nodes. Rule i is chunk
  // i, which lets the second pass assign Body by position.
  void Read() {
    // Split into rules: a rule starts on a line that does not begin with a blank.
    std::vector<std::string> chunks;
    std::size_t at = 0;
    // Walks the text line by line. The last line need not end with a line feed, because end then
    // becomes the text size.
    while (at < Text.size()) {
      std::size_t end = Text.find('\n', at);
      if (end == std::string_view::npos) end = Text.size();
      const std::string_view line = Text.substr(at, end - at);
      // An indented line before any rule has nowhere to go and is dropped, like an empty line. A
      // continuation is joined with one blank, so the lexer sees a single line per rule.
      if (!line.empty() && line[0] != ' ')
        chunks.emplace_back(line);
      else if (!line.empty() && !chunks.empty())
        chunks.back().append(" ").append(line);
      at = end + 1;
    }
    // Names first, so that rules may refer to rules defined later.
    for (const std::string& c : chunks) {
      // The first " = " splits name from body. Because the blanks around the sign are required, a
      // quoted '=' inside a body does not split it.
      const std::size_t eq = c.find(" = ");
      if (eq == std::string::npos) grammarFault("no '=' in: " + c);
      TSqlGrammarRule r;
      r.Name = c.substr(0, eq);
      // A leading @ is stripped from the name and numbers the rule's memo slot in text order, so
      // slots run from 0 to FMemoRules - 1 without gaps.
      if (!r.Name.empty() && r.Name[0] == '@') {
        r.Name.erase(0, 1);
        r.MemoSlot = G.FMemoRules++;
      }
      // The name maps to the index the rule is about to get. A second rule with the same name
      // raises instead of shadowing the first.
      if (!G.RuleByName.emplace(r.Name, std::int32_t(G.Rules.size())).second)
        grammarFault("rule defined twice: " + r.Name);
      G.Rules.push_back(std::move(r));
    }
    // Every name now has an index, so a body may call a rule defined below it; for example, Script
    // calls Statement.
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      Src = chunks[i];
      // The body starts three characters after " = ". Next primes Tok with its first lexeme,
      // because every reading function expects Tok to hold the lexeme not yet used.
      Pos = Src.find(" = ") + 3;
      Next();
      // The whole body is one choice. With a single alternative it is that alternative's node
      // itself, so no choice code is written for it.
      G.Rules[i].Body = ReadChoice();
      // Anything left over, such as a stray ')' or ']' that stopped the choice, raises rather than
      // being ignored.
      if (!Tok.empty()) grammarFault("unexpected '" + Tok + "' in rule " + G.Rules[i].Name);
    }
  }

 private:
  // Nodes are appended after their kids, so kid node indices are lower than the parent's. The kid
  // list goes to the end of the shared Kids array, and FirstKid/KidCount select it.
  std::int32_t AddNode(TSqlGrammarOp aOp, std::int32_t aArg, const std::vector<std::int32_t>& aKids) {
    // CanSkip and the fail fields keep their defaults until AnalyzeFirstTokens fills them.
    TSqlGrammarNode n{aOp, aArg, std::int32_t(G.Kids.size()), std::int32_t(aKids.size())};
    G.Kids.insert(G.Kids.end(), aKids.begin(), aKids.end());
    G.Nodes.push_back(n);
    return std::int32_t(G.Nodes.size() - 1);
  }

  // The next lexeme into Tok; empty at the end.
  void Next() {
    while (Pos < Src.size() && Src[Pos] == ' ') ++Pos;
    // Tok stays empty at the end of the rule, which is how ReadSequence and Read detect the end.
    Tok.clear();
    if (Pos >= Src.size()) return;
    const char c = Src[Pos];
    // A quoted token keeps its quotes in Tok and may contain any character except a quote, so '('
    // and '::' are each a single lexeme.
    if (c == '\'') {
      const std::size_t end = Src.find('\'', Pos + 1);
      if (end == std::string::npos) grammarFault("unterminated quote in " + Src);
      Tok = Src.substr(Pos, end + 1 - Pos);
      Pos = end + 1;
    } else if (c == '<') {
      const std::size_t end = Src.find('>', Pos);
      if (end == std::string::npos) grammarFault("unterminated class in " + Src);
      Tok = Src.substr(Pos, end + 1 - Pos);
      Pos = end + 1;
    } else if (Src.compare(Pos, 2, "//") == 0 || Src.compare(Pos, 2, "}+") == 0) {
      Tok = Src.substr(Pos, 2);
      Pos += 2;
    } else if (std::strchr("|()[]{}", c)) {
      Tok = std::string(1, c);
      ++Pos;
    } else {
      // Anything else is a word that runs up to a blank, a grouping character, a quote or '<': a
      // keyword, a rule name or a label such as "12:". '#' and '_' stay inside the word, as in
      // SYSTEM_ROW#.
      const std::size_t start = Pos;
      while (Pos < Src.size() && Src[Pos] != ' ' && !std::strchr("|()[]{}'<", Src[Pos])) ++Pos;
      Tok = Src.substr(start, Pos - start);
    }
  }

  // Recognizes an alternative label: digits followed by one colon, so "12:" gives 12. A lone ':'
  // and a word such as "N:" are not labels.
  static bool IsLabel(const std::string& aTok, std::int32_t& aNumber) {
    if (aTok.size() < 2 || aTok.back() != ':') return false;
    aNumber = 0;
    // Accumulates the decimal digits; any non-digit before the colon rejects the whole lexeme.
    for (std::size_t i = 0; i + 1 < aTok.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(aTok[i]))) return false;
      aNumber = aNumber * 10 + (aTok[i] - '0');
    }
    return true;
  }

  // Reads alternatives separated by '|'. Labels are optional, but where present each must equal
  // its alternative's position, so "0: A | 2: B" raises.
  std::int32_t ReadChoice() {
    std::vector<std::int32_t> alts;
    for (;;) {
      std::int32_t label;
      if (IsLabel(Tok, label)) {
        if (label != std::int32_t(alts.size())) grammarFault("alternative " + Tok + " out of order in " + Src);
        Next();
      }
      alts.push_back(ReadSequence());
      // A lexeme other than '|' ends the choice and stays in Tok for the caller to check: ')' for
      // ReadItem, or empty for Read.
      if (Tok != "|") break;
      Next();
    }
    // Only a choice of two or more alternatives becomes a Choice node, and so a choice code; "( A
    // )" yields A's node directly.
    return alts.size() == 1 ? alts[0] : AddNode(TSqlGrammarOp::Choice, 0, alts);
  }

  std::int32_t ReadSequence() {
    std::vector<std::int32_t> items;
    // Reads items until a lexeme that closes a group or separates alternatives or list parts. That
    // lexeme is left unread for the enclosing reader.
    while (!Tok.empty() && Tok != "|" && Tok != ")" && Tok != "]" && Tok != "}" && Tok != "}+" && Tok != "//")
      items.push_back(ReadItem());
    // A missing item, as in "A | | B" or "[ ]", raises.
    if (items.empty()) grammarFault("empty sequence in " + Src);
    // A single item is returned as it is, so every Seq node has at least two kids.
    return items.size() == 1 ? items[0] : AddNode(TSqlGrammarOp::Seq, 0, items);
  }

  // Requires the expected closer and steps over it; anything else raises with the rule text.
  void Close(const char* aClose) {
    if (Tok != aClose) grammarFault(std::string("missing ") + aClose + " in " + Src);
    Next();
  }

  std::int32_t ReadItem() {
    // Tok is copied because Next overwrites it before the leaf cases below inspect the lexeme.
    const std::string t = Tok;
    // Parentheses only group: the inner choice node is returned without a node of its own.
    if (t == "(") {
      Next();
      const std::int32_t inner = ReadChoice();
      Close(")");
      return inner;
    }
    // Brackets become an Option node around the inner choice.
    if (t == "[") {
      Next();
      const std::int32_t inner = ReadChoice();
      Close("]");
      return AddNode(TSqlGrammarOp::Option, 0, {inner});
    }
    // Braces hold the item, then an optional separator after "//", then "}" or "}+". With a
    // separator the node is a List ("}+", at least one item) or a List0; without one, it is a
    // Repeat1 or a Repeat.
    if (t == "{") {
      Next();
      const std::int32_t item = ReadChoice();
      std::int32_t sep = -1;
      if (Tok == "//") {
        Next();
        sep = ReadChoice();
      }
      const bool plus = Tok == "}+";
      // Any other lexeme here, such as a ')' left by an unbalanced group, raises.
      if (Tok != "}" && !plus) grammarFault("missing } in " + Src);
      Next();
      // Kid 0 is the item and kid 1 the separator, the order in which the analysis below reads
      // them.
      if (sep >= 0) return AddNode(plus ? TSqlGrammarOp::List : TSqlGrammarOp::List0, 0, {item, sep});
      return AddNode(plus ? TSqlGrammarOp::Repeat1 : TSqlGrammarOp::Repeat, 0, {item});
    }
    // A leaf: step past it now, then decide its kind from the copy in t.
    Next();
    // "<slot>" is tested before the general angle-bracket case, so it becomes a Fail node rather
    // than a token lookup.
    if (t == "<slot>") return AddNode(TSqlGrammarOp::Fail, 0, {});
    if (t[0] == '\'' || t[0] == '<') {
      // Quotes are stripped from punctuation, so '::' looks up "::", while classes are looked up
      // with their brackets.
      const std::string name = t[0] == '\'' ? t.substr(1, t.size() - 2) : t;
      return AddNode(TSqlGrammarOp::Token, KindOf(name), {});
    }
    // Identifier is the only mixed-case word that is not a rule call.
    if (t == "Identifier") return AddNode(TSqlGrammarOp::Identifier, 0, {});
    // A word with no lowercase letter is a token kind named by its text, such as SELECT or #OPT.
    // Any lowercase letter makes the word a rule name.
    bool lower = false;
    for (const char c : t) lower = lower || std::islower(static_cast<unsigned char>(c));
    if (!lower) return AddNode(TSqlGrammarOp::Token, KindOf(t), {});
    // Rule names resolve through the names gathered in Read's first pass; a name not defined there
    // raises.
    const std::int32_t rule = G.RuleIndex(t);
    if (rule < 0) grammarFault("unknown rule " + t);
    return AddNode(TSqlGrammarOp::Rule, rule, {});
  }

  // Looks a name up among the tokenizer's names. An unknown name raises, so a misspelt keyword
  // stops the build.
  std::int32_t KindOf(const std::string& aName) const {
    const auto it = Kinds.find(aName);
    if (it == Kinds.end()) grammarFault("unknown token " + aName);
    return it->second;
  }

  TSqlGrammar& G;
  std::string_view Text;
  // Token name to kind, filled once in the constructor.
  std::map<std::string, std::int32_t> Kinds;
  // The rule being read, joined onto one line.
  std::string Src;
  // Position in Src where the next lexeme scan starts.
  std::size_t Pos = 0;
  // The lexeme not yet consumed; empty at the end of Src.
  std::string Tok;
};

// Builds the nodes from text, then the first kinds and skip data. Any fault in the text raises
// before the grammar object exists.
TSqlGrammar::TSqlGrammar(std::string_view aText) {
  TSqlGrammarReader reader(*this, aText);
  reader.Read();
  // Runs only after every node exists, because the analysis sizes its tables by the node count and
  // follows Rule nodes into bodies.
  AnalyzeFirstTokens();
}

// InFirst reads kFirstWords words per node, so every token kind must fit in that many 64-bit
// words.
static_assert(std::size_t(kSqlTokenKindCount) <= TSqlGrammar::kFirstWords * 64);

namespace {

// What the recognizer's walk of a node does at a token that none of the kinds
// it may test first matches: the walk is then the same for every such token.
struct TFirstFail {
  bool Known = false;        // False: the walk would not end (a loop on no tokens)
  bool Empty = false;        // succeeds on no tokens
  std::int32_t Depth = 0;    // marks stacked at the deepest
  std::int32_t ExpStart = 0, ExpCount = 0;  // the kinds it tried, in order, the first 312 (in Kinds())
};

// Holds two analyses over the finished nodes. First gathers first kinds and nullability; Fail
// gathers the exact failure bookkeeping at a token that no first kind matches. Each keeps one
// result per node, with a state of 0, 1 or 2, where state 1 reveals a cycle.
class TFirstAnalysis {
 public:
  // Holds references to the grammar's vectors. AnalyzeFirstTokens keeps the analysis on its own
  // stack, so the analysis ends before those vectors could change.
  TFirstAnalysis(const std::vector<TSqlGrammarNode>& aNodes, const std::vector<std::int32_t>& aKids,
                 const std::vector<TSqlGrammarRule>& aRules)
      : Nodes(aNodes), Kids(aKids), Rules(aRules), State(aNodes.size(), 0), Results(aNodes.size()) {}

  // Whether each node may match no tokens, and the kinds it may test first:
  // each node once, from the kids its walk tries at the same token. A node
  // met again on that way (a walk that would never end) is taken as matching
  // empty and any kind, which keeps it and the nodes around it walked.
  void FirstKinds(std::vector<std::uint64_t>& aFirst, std::vector<bool>& aNullable) {
    const std::size_t w = TSqlGrammar::kFirstWords;
    aFirst.assign(Nodes.size() * w, 0);
    aNullable.assign(Nodes.size(), false);
    FirstState.assign(Nodes.size(), 0);
    // The kinds an Identifier node accepts: sqltIdentifier, plus every kind from
    // sqltFirstNonReserved to sqltLastKind.
    IdentifierKinds.assign(w, 0);
    for (std::int32_t k = sqltFirstNonReserved; k <= sqltLastKind; ++k)
      IdentifierKinds[std::size_t(k) / 64] |= std::uint64_t(1) << (std::uint32_t(k) % 64);
    IdentifierKinds[sqltIdentifier / 64] |= std::uint64_t(1) << (sqltIdentifier % 64);
    // Every node is started from the top level; First returns at once for a node already done
    // through an earlier node.
    for (std::size_t n = 0; n < Nodes.size(); ++n) First(std::int32_t(n), aFirst, aNullable);
  }

  // Sets aNode's bits to the union of what its walk may test at the starting token, and marks the
  // node nullable when it may match no tokens.
  void First(std::int32_t aNode, std::vector<std::uint64_t>& aFirst, std::vector<bool>& aNullable) {
    const std::size_t w = TSqlGrammar::kFirstWords;
    const std::size_t n = std::size_t(aNode);
    if (FirstState[n] == 2) return;
    // Setting all bits and nullable keeps InFirst true for every kind at this node, and
    // AnalyzeFirstTokens never marks a nullable node skippable.
    if (FirstState[n] == 1) {
      std::fill_n(aFirst.begin() + std::ptrdiff_t(n * w), w, ~std::uint64_t(0));
      aNullable[n] = true;
      return;
    }
    FirstState[n] = 1;
    const TSqlGrammarNode& node = Nodes[n];
    // Merges a kid's bits into this node's bits and answers whether the kid may match empty; the
    // kid is computed first if needed.
    const auto add = [&](std::int32_t aKid) {
      First(aKid, aFirst, aNullable);
      for (std::size_t i = 0; i < w; ++i) aFirst[n * w + i] |= aFirst[std::size_t(aKid) * w + i];
      return bool(aNullable[std::size_t(aKid)]);
    };
    const auto kid = [&](std::int32_t i) { return Kids[std::size_t(node.FirstKid + i)]; };
    bool nullable = false;
    switch (node.Op) {
      case TSqlGrammarOp::Token:
        // A token node's only first kind is its own.
        aFirst[n * w + std::size_t(node.Arg) / 64] |= std::uint64_t(1) << (std::uint32_t(node.Arg) % 64);
        break;
      case TSqlGrammarOp::Identifier:
        for (std::size_t i = 0; i < w; ++i) aFirst[n * w + i] |= IdentifierKinds[i];
        break;
      case TSqlGrammarOp::Fail:
        break;
      case TSqlGrammarOp::Rule:
        // A rule call takes its body's first kinds and nullability.
        nullable = add(Rules[std::size_t(node.Arg)].Body);
        break;
      case TSqlGrammarOp::Seq:
        // A sequence adds each kid while all kids before it may match empty. For [ NOT ]
        // CondPrimary, both the NOT bit and CondPrimary's kinds are added; the sequence is
        // nullable only if every kid is.
        nullable = true;
        for (std::int32_t i = 0; i < node.KidCount && nullable; ++i) nullable = add(kid(i));
        break;
      case TSqlGrammarOp::Choice:
        // Every alternative starts at the same token, so each one contributes its kinds; the
        // choice is nullable if any alternative is.
        for (std::int32_t i = 0; i < node.KidCount; ++i) nullable = add(kid(i)) || nullable;
        break;
      case TSqlGrammarOp::Option:
      case TSqlGrammarOp::Repeat:
      case TSqlGrammarOp::Repeat1:
        // Option and Repeat always match empty; Repeat1 matches empty only when its item does.
        nullable = add(kid(0)) || node.Op != TSqlGrammarOp::Repeat1;
        break;
      case TSqlGrammarOp::List:
      case TSqlGrammarOp::List0:
        // A list's separator can be tested at the first token only after an item that matched
        // empty.
        nullable = add(kid(0));
        if (nullable) add(kid(1));
        // List0 also succeeds with no items at all.
        nullable = nullable || node.Op == TSqlGrammarOp::List0;
        break;
    }
    // A node met again on the way stays as taken there.
    if (nullable) aNullable[n] = true;
    // Marking the node done lets later visits reuse its bits without walking again.
    FirstState[n] = 2;
  }

  // The walk of aNode at a token it cannot match, step for step as
  // TBaseParser::Recognize takes it.
  const TFirstFail& Fail(std::int32_t aNode) {
    const std::size_t n = std::size_t(aNode);
    // A finished result is reused, together with its kind list in Arena.
    if (State[n] == 2) return Results[n];
    if (State[n] == 1) return Unknown;  // the walk would come back here on the same token
    // The node is in progress until its kids are done, so a cycle back through it returns Unknown.
    State[n] = 1;
    TFirstFail r;
    const TSqlGrammarNode& node = Nodes[n];
    const auto kid = [&](std::int32_t i) { return Kids[std::size_t(node.FirstKid + i)]; };
    // A node's list is gathered here while its kids add theirs behind.
    if (Scratch.size() <= Level) Scratch.resize(Level + 1);
    // Scratch[Level] collects this node's kinds. Nested calls use higher levels, so a kid's
    // gathering leaves this list alone.
    Scratch[Level].clear();
    ++Level;
    switch (node.Op) {
      case TSqlGrammarOp::Token:
        // A token fails at once, having tried its own kind and stacked no mark.
        r = {true, false, 0};
        Scratch[Level - 1].push_back(node.Arg);
        break;
      case TSqlGrammarOp::Identifier:
        r = {true, false, 0};
        // An Identifier node is reported under the single kind sqltIdentifier.
        Scratch[Level - 1].push_back(sqltIdentifier);
        break;
      case TSqlGrammarOp::Fail:
        // A slot rule never matches and tries no kind.
        r = {true, false, 0};
        break;
      case TSqlGrammarOp::Rule:
        r = Fail(Rules[std::size_t(node.Arg)].Body);  // shares the body's list
        break;
      case TSqlGrammarOp::Seq:
      case TSqlGrammarOp::Choice: {
        // A sequence stops at its first kid that fails, a choice at its
        // first that succeeds; both stack one mark (a choice its code).
        const bool seq = node.Op == TSqlGrammarOp::Seq;
        // A sequence starts as matching empty until a kid fails; a choice starts as failing until
        // a kid succeeds.
        r = {true, seq, 0};
        for (std::int32_t i = 0; i < node.KidCount; ++i) {
          const TFirstFail& k = Fail(kid(i));
          // Each kid walked adds its kinds and a depth of at least one mark; an unknown kid makes
          // the whole result unknown.
          if (!Append(r, k, 1)) break;
          // Worked example at a token that is neither A nor B: in Seq(Token A, Token B), A fails,
          // giving depth 1 and kinds [A], and B is never reached. In Choice(A, B), B is tried too,
          // giving depth 1, kinds [A, B], not empty.
          if (k.Empty != seq) {
            r.Empty = k.Empty;
            break;
          }
        }
        break;
      }
      case TSqlGrammarOp::Option: {
        // An option succeeds anyway, after its kid's failed attempt has left its kinds and depth.
        r = {true, true, 0};
        Append(r, Fail(kid(0)), 1);
        break;
      }
      case TSqlGrammarOp::Repeat:
      case TSqlGrammarOp::Repeat1: {
        const TFirstFail& k = Fail(kid(0));
        // Repeat succeeds with zero passes; Repeat1 fails unless its one pass matched empty.
        r = {true, node.Op == TSqlGrammarOp::Repeat || k.Empty, 0};
        // After an empty pass: one code pushed for the next pass.
        if (Append(r, k, 1) && k.Empty) r.Depth = std::max(r.Depth, 1);
        break;
      }
      case TSqlGrammarOp::List:
      case TSqlGrammarOp::List0: {
        const TFirstFail& item = Fail(kid(0));
        // When the first item fails, List0 succeeds with no items and List fails.
        r = {true, node.Op == TSqlGrammarOp::List0, 0};
        // The separator is tried only when the item matched empty without moving.
        if (!Append(r, item, 1) || !item.Empty) break;
        const TFirstFail& sep = Fail(kid(1));
        if (!Append(r, sep, 1) || sep.Empty) {
          r.Known = false;  // item and separator on no tokens: a loop
          break;
        }
        // One empty item followed by a failed separator means the list succeeds on no tokens.
        r.Empty = true;
        break;
      }
    }
    // Back to this node's level, so Scratch[Level] is its own list again.
    --Level;
    // A rule call keeps its body's ExpStart and ExpCount, so only non-rule nodes copy their
    // gathered list into Arena.
    if (node.Op != TSqlGrammarOp::Rule) {
      std::vector<std::int32_t>& mine = Scratch[Level];
      r.ExpStart = std::int32_t(Arena.size());
      r.ExpCount = std::int32_t(mine.size());
      Arena.insert(Arena.end(), mine.begin(), mine.end());
    }
    // The reference stays valid while Arena and Scratch grow, because Results is sized once in the
    // constructor.
    Results[n] = r;
    State[n] = 2;
    return Results[n];
  }

  // A result's kinds are the ExpCount entries starting at ExpStart in Arena.
  const std::int32_t* Kinds(const TFirstFail& aFail) const { return Arena.data() + aFail.ExpStart; }

 private:
  // Adds a kid's walk under aMarks marks of the parent; False when unknown.
  bool Append(TFirstFail& aTo, const TFirstFail& aKid, std::int32_t aMarks) {
    // Unknown spreads: once either side is unknown, nothing more is added.
    if (!aTo.Known || !aKid.Known) {
      aTo.Known = false;
      return false;
    }
    // The kid's deepest marks sit on top of the parent's aMarks, so a kid of depth 2 under one
    // mark gives the parent at least 3.
    aTo.Depth = std::max(aTo.Depth, aMarks + aKid.Depth);
    std::vector<std::int32_t>& to = Scratch[Level - 1];
    // The room is zero once the parent's list holds kMaxExpected entries, so the first kinds are
    // kept in order and later ones are cut off.
    const std::size_t room = std::size_t(TBaseParser::kMaxExpected) - std::min(to.size(), std::size_t(TBaseParser::kMaxExpected));
    const std::int32_t* from = Kinds(aKid);
    // Copies from Arena into Scratch. Arena does not grow during this insert, so the from pointer
    // stays valid.
    to.insert(to.end(), from, from + std::min(room, std::size_t(aKid.ExpCount)));
    return true;
  }

  const std::vector<TSqlGrammarNode>& Nodes;
  const std::vector<std::int32_t>& Kids;
  const std::vector<TSqlGrammarRule>& Rules;
  std::vector<std::uint8_t> State;  // 0 not yet, 1 in progress, 2 done
  std::vector<std::uint8_t> FirstState;  // the same for First
  std::vector<std::uint64_t> IdentifierKinds;
  std::vector<TFirstFail> Results;
  std::vector<std::int32_t> Arena;                 // every node's list
  std::vector<std::vector<std::int32_t>> Scratch;  // a list per level being gathered
  // Counts how many Fail calls are active; Scratch[Level - 1] is the list of the node currently
  // gathering.
  std::size_t Level = 0;
  // Known is false here: this is the answer for a node met again while in progress.
  const TFirstFail Unknown{};
};

}  // namespace

// Fills First for every node, then gives CanSkip, the fail depth and the expected kinds to each
// node the recognizer may skip.
void TSqlGrammar::AnalyzeFirstTokens() {
  TFirstAnalysis analysis(Nodes, Kids, Rules);
  std::vector<bool> nullable;
  analysis.FirstKinds(First, nullable);
  FailKinds.clear();
  for (std::size_t n = 0; n < Nodes.size(); ++n) {
    TSqlGrammarNode& node = Nodes[n];
    switch (node.Op) {
      case TSqlGrammarOp::Rule:
      case TSqlGrammarOp::Seq:
      case TSqlGrammarOp::Choice:
      case TSqlGrammarOp::Repeat1:
      case TSqlGrammarOp::List:
        break;
      default:
        continue;  // a token tests itself; the others match empty
    }
    // Fail is asked only for these op kinds, but it walks their kids, so other nodes also get
    // results inside the analysis.
    const TFirstFail& f = analysis.Fail(std::int32_t(n));
    // A walk that matches empty, or whose end is unknown, is never skipped.
    if (!f.Known || f.Empty || nullable[n]) continue;
    // FailDepth and the kind list are what the recognizer adds in place of walking the node.
    node.CanSkip = true;
    node.FailDepth = f.Depth;
    node.FailExpStart = std::int32_t(FailKinds.size());
    node.FailExpCount = f.ExpCount;
    // The kinds are copied from the analysis's Arena into the grammar's own list, because the
    // analysis ends with this method; each node keeps at most kMaxExpected of them.
    FailKinds.insert(FailKinds.end(), analysis.Kinds(f), analysis.Kinds(f) + f.ExpCount);
  }
}

// Looks up the exact name through the transparent comparator, without building a std::string;
// answers -1 when no rule has the name.
std::int32_t TSqlGrammar::RuleIndex(std::string_view aName) const {
  const auto it = RuleByName.find(aName);
  return it == RuleByName.end() ? -1 : it->second;
}

namespace {

// Start count shared by nxSQLParseInitialize and nxSQLParseFinalize.
TnxUseCount gGrammarStarts{0};
// Null before start-up and after the finish that deletes the grammar. It is read with acquire, so
// a non-null value shows a fully built grammar.
std::atomic<const TSqlGrammar*> gGrammar{nullptr};

}  // namespace

void nxSQLParseInitialize() {
  // Builds only when the counted start answers true; otherwise the call returns and leaves the
  // stored pointer as it is.
  TnxCountedStart started(gGrammarStarts);
  if (!started) return;
  // The grammar is fully built before the release store, which pairs with the acquire loads below.
  // Construction raises if the tokenizer's names are missing.
  gGrammar.store(new TSqlGrammar(kSqlGrammar), std::memory_order_release);
}

// Returns until the leave answers true. Then the pointer is cleared first and the grammar deleted,
// so later lookups see null and raise.
void nxSQLParseFinalize() {
  if (!nxUseCountLeave(gGrammarStarts)) return;
  delete gGrammar.exchange(nullptr, std::memory_order_acq_rel);
}

// True from the store in nxSQLParseInitialize until the exchange in nxSQLParseFinalize.
bool nxSqlGrammarStarted() { return gGrammar.load(std::memory_order_acquire) != nullptr; }

// The returned reference stays valid only until nxSQLParseFinalize deletes the grammar.
const TSqlGrammar& nxSqlGrammar() {
  const TSqlGrammar* grammar = gGrammar.load(std::memory_order_acquire);
  if (!grammar) throw EnxBaseException(u"SQL grammar is not started");
  return *grammar;
}
