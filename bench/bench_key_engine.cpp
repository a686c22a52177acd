// Composite key engines: building and comparing keys per field type, sorting
// a million keys with CompareKey against sorting them with memcmp, and
// ordering a million (int, text) records (build every key, sort). After the
// runs the ratio of our CPU time to memcmp's is printed (below 1: ours is
// faster). The ordering has no SQLite peer: SQLite orders keys only inside
// CREATE INDEX, which also reads the table and writes the B-tree; that
// whole work against ours is bench_bulk_build's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "nxllUtils.h"
#include "nxsdDataDictionary.h"
#include "nxsdKeyEngineComp.h"

namespace {

// One million records are built once and shared by all benchmarks; the sorts order one key per
// record.
constexpr int kRecords = 1000000;
// The longest random text has 11 units, so a terminated text fits in the 12-unit string fields.
constexpr int kTextUnits = 12;

// A minimal data dictionary. It answers any lookup for a fields-descriptor type with its own
// fields, so the key descriptors created under it can resolve their field numbers.
class Table : public TnxDictionaryItem {
  PL_CLASS_INFO_DECL()
 public:
  Table() : TnxDictionaryItem(nullptr) {}
  bool IsDataDictionary() const override { return true; }
  std::int32_t DictionaryVersion() const override { return 4; }
  bool FindRelatedDescriptorOfType(const platform::ClassInfo& aType, TnxDictionaryItem*& aDescriptor,
                                   TnxDictionaryItem* aFrom) override {
    // Until fields is set, or for any other type, the lookup goes to the base class.
    if (fields && aType.inheritsFrom(TnxFieldsDescriptor::staticClassInfo())) {
      aDescriptor = fields;
      return true;
    }
    return TnxDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }
  TnxFieldsDescriptor* fields = nullptr;
};
PL_CLASS_INFO_IMPL(Table, TnxDictionaryItem, "BenchKeyTable", nullptr)

struct StartUp {
  // Held as a function-local static in the Fixture constructor, so the libraries are initialized
  // once, before the first descriptor is created.
  StartUp() {
    nxllUtilsInitialize();
    nxsdDataDictionaryInitialize(std::span<const nxString>());
  }
};

// The length is 4 plus a draw modulo 8, so 4 to 11 lower-case letters; a draw of 13 gives 9
// letters.
std::u16string randomText(std::mt19937& aRng) {
  std::u16string s(static_cast<std::size_t>(4 + aRng() % (kTextUnits - 4)), u'a');
  for (char16_t& c : s) c = static_cast<char16_t>(u'a' + aRng() % 26);
  return s;
}

// One table with every benchmarked type, its records and one key per field.
struct Fixture {
  Table table;
  // Descriptors created by engine() are collected here and never freed, while each engine is freed
  // by the benchmark that asked for it.
  std::vector<TnxCompKeyDescriptor*> keys;
  std::vector<std::vector<std::uint8_t>> records;
  std::int32_t recordLength = 0;

  Fixture() {
    static StartUp startUp;
    table.fields = platform::create<TnxFieldsDescriptor>(&table);
    table.fields->AddField(u"I", u"", nxtInt32, 0, 0, false);
    table.fields->AddField(u"W", u"", nxtWideString, kTextUnits, 0, false);
    table.fields->AddField(u"D", u"", nxtDouble, 0, 0, false);
    table.fields->AddField(u"S", u"", nxtShortString, kTextUnits, 0, false);
    table.fields->AddField(u"T", u"", nxtDateTime, 0, 0, false);
    table.fields->AddField(u"L", u"", nxtWideString, kTextUnits, 0, false);
    // Field 5 gets the same text as field 1 but has a locale set, so the WideString and
    // WideString1041 rows show what the locale adds to building and comparing.
    table.fields->Fields(5)->AddLocaleDescriptor()->SetLocale(1041);
    recordLength = table.fields->RecordLength();
    std::mt19937 rng(42);
    records.resize(kRecords);
    for (auto& r : records) {
      r.assign(static_cast<std::size_t>(recordLength), 0);
      table.fields->InitRecord(r.data());
      // Values range over 0 to 99999 for a million records, so about ten records share each value
      // and the (int, text) sort often has to compare the text part.
      const std::int32_t i = static_cast<std::int32_t>(rng() % 100000);
      const std::u16string w = randomText(rng);
      const double d = static_cast<double>(rng()) / 7.0;
      // Each letter is narrowed to one byte; the letters are plain a to z, so nothing is lost.
      std::string s(w.begin(), w.end());
      // A leading byte holds the length, so "abcd" is stored as 4 followed by the four letters.
      s.insert(s.begin(), static_cast<char>(s.size()));
      // The value is an integer in 738000 to 738999 multiplied by 86,400,000, so only 1000
      // distinct values occur.
      const double t = (738000.0 + rng() % 1000) * 86400000.0;
      set(r, 0, &i, 4);
      set(r, 1, w.c_str(), (w.size() + 1) * 2);
      set(r, 2, &d, 8);
      set(r, 3, s.data(), s.size());
      set(r, 4, &t, 8);
      set(r, 5, w.c_str(), (w.size() + 1) * 2);
    }
  }
  // Copies the raw value to the field's offset and clears the field's null flag, so the key
  // engines see the value rather than a null field.
  void set(std::vector<std::uint8_t>& r, std::int32_t aField, const void* aValue, std::size_t aSize) {
    std::memcpy(r.data() + table.fields->Fields(aField)->fdOffset, aValue, aSize);
    table.fields->SetRecordFieldNull(aField, r.data(), false);
  }
  // Makes a composite key over the given fields, in the given order, and returns a new engine that
  // the caller must free.
  TnxCompKeyEngine* engine(std::initializer_list<std::int32_t> aFields) {
    auto* k = platform::create<TnxCompKeyDescriptor>(&table);
    for (std::int32_t f : aFields) k->Add(f);
    keys.push_back(k);
    return static_cast<TnxCompKeyEngine*>(TnxBaseKeyEngine::CreateFor(k));
  }
};

// The fixture is built on first use, before any benchmark loop, so the million-record setup is
// never part of a timing.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Indexed by field number, 0 to 5, which matches the DenseRange(0, 5) arguments of Build and
// Compare.
const char* const kTypeNames[] = {"Int32", "WideString", "Double", "ShortString", "DateTime", "WideString1041"};

void BM_Build(benchmark::State& state) {
  Fixture& f = fixture();
  TnxCompKeyEngine* e = f.engine({static_cast<std::int32_t>(state.range(0))});
  PnxKeyBuffer key = e->AllocKey();
  std::size_t i = 0;
  for (auto _ : state) {
    // Each pass builds the key of the next record and wraps after the last one, so the timing is
    // spread over a million different values.
    e->BuildKey(f.records[i].data(), key, 0, false);
    benchmark::DoNotOptimize(key);
    if (++i == f.records.size()) i = 0;
  }
  e->FreeKey(key);
  platform::TObject::free(e);
  state.SetLabel(kTypeNames[state.range(0)]);
}

void BM_Compare(benchmark::State& state) {
  Fixture& f = fixture();
  TnxCompKeyEngine* e = f.engine({static_cast<std::int32_t>(state.range(0))});
  // A power of two, so that masking with kKeys - 1 wraps the index; the last key is compared with
  // the first.
  constexpr std::size_t kKeys = 4096;
  std::vector<PnxKeyBuffer> keys(kKeys);
  for (std::size_t i = 0; i < kKeys; ++i) {
    keys[i] = e->AllocKey();
    e->BuildKey(f.records[i].data(), keys[i], 0, false);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(e->CompareKey(keys[i], keys[(i + 1) & (kKeys - 1)]));
    i = (i + 1) & (kKeys - 1);
  }
  for (PnxKeyBuffer& k : keys) e->FreeKey(k);
  platform::TObject::free(e);
  state.SetLabel(kTypeNames[state.range(0)]);
}

// A million built (int, text) keys, sorted by key order or by bytes.
template <bool kMemcmp>
void BM_SortKeys(benchmark::State& state) {
  Fixture& f = fixture();
  TnxCompKeyEngine* e = f.engine({0, 1});
  const std::size_t length = e->KeyLength();
  std::vector<std::uint8_t> store(length * f.records.size());
  // The keys are built once, outside the timed loop, so both sort variants order the same bytes.
  for (std::size_t i = 0; i < f.records.size(); ++i) e->BuildKey(f.records[i].data(), &store[i * length], 0, false);
  std::vector<const std::uint8_t*> order(f.records.size());
  for (auto _ : state) {
    // Each pass restores the unsorted order with the clock paused; otherwise every later pass
    // would sort input that is already sorted.
    state.PauseTiming();
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = &store[i * length];
    state.ResumeTiming();
    // memcmp orders by raw bytes, which need not match CompareKey's order; this pair compares
    // speed only.
    if constexpr (kMemcmp)
      std::sort(order.begin(), order.end(),
                [length](const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, length) < 0; });
    else
      std::sort(order.begin(), order.end(),
                [e](const std::uint8_t* a, const std::uint8_t* b) { return e->CompareKey(a, b) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
  platform::TObject::free(e);
}

// The work of building an index: every record's key, then the keys in order.
void BM_OrderRecordsOurs(benchmark::State& state) {
  Fixture& f = fixture();
  TnxCompKeyEngine* e = f.engine({0, 1});
  const std::size_t length = e->KeyLength();
  std::vector<std::uint8_t> store(length * f.records.size());
  std::vector<const std::uint8_t*> order(f.records.size());
  for (auto _ : state) {
    // Unlike SortKeys, building every key is inside the timed loop here, followed by the sort.
    for (std::size_t i = 0; i < f.records.size(); ++i) {
      e->BuildKey(f.records[i].data(), &store[i * length], 0, false);
      order[i] = &store[i * length];
    }
    std::sort(order.begin(), order.end(),
              [e](const std::uint8_t* a, const std::uint8_t* b) { return e->CompareKey(a, b) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
  platform::TObject::free(e);
}

// CPU time per benchmark name (wall time means little on a shared machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Stores the CPU time of plain runs and of median aggregates under the function name plus its
  // arguments; mean and standard-deviation rows are skipped.
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& r : aRuns)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        times[r.run_name.function_name + r.run_name.args] = r.GetAdjustedCPUTime();
  }
  std::map<std::string, double> times;
};

void printRatio(const RatioReporter& aReporter, const char* aTitle, const std::string& aOurs,
                const std::string& aOther) {
  auto a = aReporter.times.find(aOurs), b = aReporter.times.find(aOther);
  // When either run is missing, for example filtered out, or the other time is not positive, no
  // ratio line is printed.
  if (a == aReporter.times.end() || b == aReporter.times.end() || b->second <= 0) return;
  std::printf("%-44s %8.2f\n", aTitle, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  nxMemoryManagerAttach();
  benchmark::RegisterBenchmark("Build", BM_Build)->DenseRange(0, 5);
  benchmark::RegisterBenchmark("Compare", BM_Compare)->DenseRange(0, 5);
  benchmark::RegisterBenchmark("SortKeys1M/CompareKey", BM_SortKeys<false>)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("SortKeys1M/memcmp", BM_SortKeys<true>)->Unit(benchmark::kMillisecond)->Iterations(3);
  // This benchmark reports wall time on the console, but the reporter still stores its CPU time.
  benchmark::RegisterBenchmark("OrderRecords1M/ours", BM_OrderRecordsOurs)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nCPU time of ours / of the other (below 1: ours is faster)\n");
  printRatio(reporter, "sort 1M keys: CompareKey / memcmp", "SortKeys1M/CompareKey", "SortKeys1M/memcmp");
  std::printf("order 1M (int, text) records: no SQLite peer (SQLite orders keys only inside CREATE INDEX, which\n"
              "  also reads the table and writes the B-tree; bench_bulk_build compares the whole index build)\n");
  benchmark::Shutdown();
  return 0;
}
