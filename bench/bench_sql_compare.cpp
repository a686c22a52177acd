// Value comparison of the SQL engine: ns per comparison of integers, doubles
// and strings (ordinal and ja-JP collation) through the generic routine, and
// of Int32 columns through the native comparer against a plain memcmp loop
// over the same record buffers. The ratios printed at the end are of the same
// work on both sides; SQLite has no bare comparison call to set beside ours
// (a whole SELECT per row is bench_sql_eval's work).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nxsqlCondExp.h"
#include "plString.h"

namespace {

constexpr std::int32_t kRows = 1 << 16;
// Byte 12 holds the null bits, bit 0 for a and bit 1 for b; bytes 8 to 11 and 13 to 15 stay zero.
constexpr std::size_t kRecordBytes = 16;  // two Int32 fields, padding, null bits

// Parallel vectors indexed by row: pair i is (ia[i], ib[i]), (da[i], db[i]) or (sa[i], sb[i]), and
// its record starts at byte i * kRecordBytes.
struct Data {
  std::vector<std::int32_t> ia, ib;
  std::vector<double> da, db;
  std::vector<std::u16string> sa, sb;
  std::vector<std::uint8_t> records;  // a at 0, b at 4, null bitmap at 12
};

const Data& data() {
  // Built once, on the first call, from a fixed seed, so every benchmark and every run sees the
  // same pairs.
  static const Data d = [] {
    Data r;
    std::mt19937 rng(7);
    const char16_t* words[] = {u"apple", u"Apple", u"banana", u"cherry", u"\u3042\u3044", u"\u30a2\u30a4",
                               u"date", u"elder"};
    for (std::int32_t i = 0; i < kRows; ++i) {
      // When the draw is odd, b copies a; otherwise b is a fresh draw that may still equal a. So
      // at least about half the pairs are equal, and = takes both outcomes.
      const std::int32_t a = std::int32_t(rng() % 1000), b = rng() % 2 ? a : std::int32_t(rng() % 1000);
      r.ia.push_back(a);
      r.ib.push_back(b);
      // Multiples of 0.25 are exact in binary, so the double pairs order and match just as the
      // integer pairs do.
      r.da.push_back(a * 0.25);
      r.db.push_back(b * 0.25);
      r.sa.push_back(words[rng() % 8]);
      r.sb.push_back(rng() % 2 ? r.sa.back() : words[rng() % 8]);
      // Zero-filled, so every null bit is clear and no field is null.
      std::uint8_t rec[kRecordBytes] = {};
      std::memcpy(rec, &a, 4);
      std::memcpy(rec + 4, &b, 4);
      r.records.insert(r.records.end(), rec, rec + kRecordBytes);
    }
    return r;
  }();
  return d;
}

// A column of the record that the loop points at.
class BufferField final : public InxSqlNativeField {
 public:
  explicit BufferField(std::size_t aOffset) : offset(aOffset) {}
  // offset / 4 selects the bit: offset 0 gives bit 0 and offset 4 gives bit 1. record must be set
  // before any call.
  bool NativeIsNull() override { return (record[12] >> (offset / 4)) & 1; }
  const std::uint8_t* NativeFieldBuffer() override { return record + offset; }
  TnxFieldType NativeFieldType() override { return nxtInt32; }
  std::int32_t NativeUnits() override { return 0; }
  std::int32_t NativeDecimals() override { return 0; }
  TnxLocaleDescriptor* NativeLocaleDesc() override { return nullptr; }
  bool NativeAccess(TnxSqlNativeFieldAccess& aAccess) override {
    // The access carries the address of the record member, not its value, along with the field's
    // offset, null byte 12 and the bit mask. Moving record per row in BM_NativeInt32Eq can then
    // retarget it.
    aAccess = {&record, std::int32_t(offset), 12, std::uint8_t(1u << (offset / 4))};
    return true;
  }
  const std::uint8_t* record = nullptr;
  std::size_t offset;
};

template <class Make>
void generic(benchmark::State& state, TnxSqlRelOp op, Make make) {
  nxsqlCondExpInitialize();
  std::vector<platform::Variant> a, b;
  // The Variant vectors are filled before the timed loop, so only the comparisons are measured.
  make(a, b);
  std::int64_t hits = 0;
  for (auto _ : state)
    for (std::size_t i = 0; i < a.size(); ++i)
      hits += nxSqlCompareByRelOp(op, a[i], b[i], nullptr, nullptr, false, false, true);
  benchmark::DoNotOptimize(hits);
  // Items are kRows per iteration, so the reporter's items_per_second becomes comparisons per
  // second.
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows);
  nxsqlCondExpFinalize();
}

void ints(std::vector<platform::Variant>& a, std::vector<platform::Variant>& b) {
  for (std::int32_t i = 0; i < kRows; ++i) a.emplace_back(data().ia[std::size_t(i)]), b.emplace_back(data().ib[std::size_t(i)]);
}
void doubles(std::vector<platform::Variant>& a, std::vector<platform::Variant>& b) {
  for (std::int32_t i = 0; i < kRows; ++i) a.emplace_back(data().da[std::size_t(i)]), b.emplace_back(data().db[std::size_t(i)]);
}
void strings(std::vector<platform::Variant>& a, std::vector<platform::Variant>& b) {
  for (std::int32_t i = 0; i < kRows; ++i) a.emplace_back(data().sa[std::size_t(i)]), b.emplace_back(data().sb[std::size_t(i)]);
}

void BM_IntEq(benchmark::State& s) { generic(s, roEQ, ints); }
void BM_IntLess(benchmark::State& s) { generic(s, roL, ints); }
void BM_DoubleEq(benchmark::State& s) { generic(s, roEQ, doubles); }
void BM_DoubleLess(benchmark::State& s) { generic(s, roL, doubles); }
void BM_StringEq(benchmark::State& s) { generic(s, roEQ, strings); }
void BM_StringLess(benchmark::State& s) { generic(s, roL, strings); }

void BM_StringLessJa(benchmark::State& state) {
  std::vector<platform::Variant> a, b;
  strings(a, b);
  std::int64_t hits = 0;
  for (auto _ : state)
    for (std::size_t i = 0; i < a.size(); ++i) hits += nxSqlCompareVariants(a[i], b[i], 1041, 0) == 0;
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows);
}

void BM_NativeInt32Eq(benchmark::State& state) {
  BufferField fa(0), fb(4);
  // The comparer is made once. fa and fb must outlive it, which they do within this function.
  auto comparer = nxSqlNativeComparerFor(&fa, &fb);
  const std::uint8_t* recs = data().records.data();
  std::int64_t hits = 0;
  for (auto _ : state)
    for (std::int32_t i = 0; i < kRows; ++i) {
      // a and b share one record, so both fields point at the same row.
      fa.record = fb.record = recs + std::size_t(i) * kRecordBytes;
      hits += comparer->Compare() == tsbTrue;
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows);
}

// The same work by hand: both null bits, then the four bytes.
void BM_MemcmpInt32Eq(benchmark::State& state) {
  const std::uint8_t* recs = data().records.data();
  std::int64_t hits = 0;
  for (auto _ : state)
    for (std::int32_t i = 0; i < kRows; ++i) {
      const std::uint8_t* r = recs + std::size_t(i) * kRecordBytes;
      // Marks each row pointer as used, so the compiler cannot merge or hoist the per-row work
      // away from the native loop's shape.
      benchmark::DoNotOptimize(r);
      // Mask 3 tests both null bits at once; the bytes are compared only when neither is set.
      hits += (r[12] & 3) == 0 && std::memcmp(r, r + 4, 4) == 0;
    }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kRows);
}

// These names are the keys that main passes to ratio(). If a name changes, its ratio line silently
// disappears.
BENCHMARK(BM_IntEq)->Name("generic/int/=");
BENCHMARK(BM_IntLess)->Name("generic/int/<");
BENCHMARK(BM_DoubleEq)->Name("generic/double/=");
BENCHMARK(BM_DoubleLess)->Name("generic/double/<");
BENCHMARK(BM_StringEq)->Name("generic/string/=");
BENCHMARK(BM_StringLess)->Name("generic/string/<");
BENCHMARK(BM_StringLessJa)->Name("generic/string-ja-JP/<");
BENCHMARK(BM_NativeInt32Eq)->Name("native/int32/=");
BENCHMARK(BM_MemcmpInt32Eq)->Name("memcmp/int32/=");

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Maps a benchmark name to ns per item, which is 1e9 / items_per_second.
  std::map<std::string, double> nsPerItem;
  void ReportRuns(const std::vector<Run>& aRuns) override {
    for (const Run& run : aRuns) {
      auto it = run.counters.find("items_per_second");
      // Runs without a positive item rate, such as errored runs, are left out.
      if (it != run.counters.end() && it->second > 0) nsPerItem[run.benchmark_name()] = 1e9 / it->second;
    }
    ConsoleReporter::ReportRuns(aRuns);
  }
  void ratio(const char* aLabel, const std::string& aOurs, const std::string& aPeer) {
    // operator[] yields 0 for a name never reported, for example one excluded by a filter, and the
    // guard then prints nothing.
    const double ours = nsPerItem[aOurs], peer = nsPerItem[aPeer];
    if (ours > 0 && peer > 0)
      std::printf("%-28s ours %7.2f ns, %-16s %7.2f ns: ours / peer = %.2f\n", aLabel, ours, aPeer.c_str(), peer,
                  ours / peer);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nns per comparison, %d rows\n", kRows);
  reporter.ratio("native = vs memcmp", "native/int32/=", "memcmp/int32/=");
  reporter.ratio("ja-JP string < vs ordinal", "generic/string-ja-JP/<", "generic/string/<");
  benchmark::Shutdown();
  return 0;
}
