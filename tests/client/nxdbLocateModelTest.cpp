// Locate on fields of no index, or leading an index that allows duplicates
// but is not the active one, against a model: random inserts, edits and
// deletes with memo and text values, transactions committed or rolled back,
// switches of the active index, fresh tables on new cursors and a second
// table that only locates; each Locate is compared with the first match in
// the model's order of the active index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxdb.h"
#include "plDataLink.h"

namespace nxdblocatemodeltest {

using namespace platform;

struct ModelRow {
  std::int32_t grp;
  std::int32_t val;
  nxString name;
  nxString memo;
  nxString text;
};

// The active index and how the model orders by it.
struct ModelIndex {
  const char16_t* name;
  bool byGroup;  // (Grp, ID) instead of ID
};
const ModelIndex kIndices[] = {{u"ByCode", false}, {u"ByGrpCode", true}};
const std::uint32_t kSeeds[] = {1, 2, 3};

class LocateModel : public ::testing::Test {
 protected:
  LocateModel() { nxdbConversionInitialize(); }
  ~LocateModel() override {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) TObject::free(*it);
    nxdbConversionFinalize();
  }

  // The seeds' tables are built before the database opens the folder.
  void SetUp() override {
    for (std::uint32_t seed : kSeeds) ASSERT_NO_FATAL_FAILURE(Build(TableName(seed)));
    db = kit.Database();
    db->Open();
  }
  static nxString TableName(std::uint32_t aSeed) { return u"t" + fromUtf8(std::to_string(aSeed)); }

  // aName: ID, Code (unique index "ByCode"), Grp, Val, Name (null-ended),
  // Memo (wide memo), Text (wide string of 300), with "ByGrpCode" on (Grp,
  // Code) and "ByVal" on Val, which allows duplicates and is never the active
  // index; the others are in no index. Code is the ID in 8 digits, padded
  // long, so that an index of a few hundred keys spans several leaves.
  void Build(const nxString& aName) {
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    TnxFieldsDescriptor* f = dict->FieldsDescriptor();
    f->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Code", u"", nxtShortString, 60, 0, false);
    f->AddField(u"Grp", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Val", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Name", u"", nxtNullString, 30, 0, false);
    f->AddField(u"Memo", u"", nxtBlobWideMemo, 0, 0, false);
    f->AddField(u"Text", u"", nxtWideString, 300, 0, false);
    objectAs<TnxHeapBlobDescriptor>(dict->AddBlobDescriptor())->AddHeapDescriptor()->AddBlockHeapDescriptor();
    TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
    objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByCode", 0, idNone, u"")->KeyDescriptor())->Add(1);
    auto* byGroup = objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByGrpCode", 0, idAll, u"")->KeyDescriptor());
    byGroup->Add(2);
    byGroup->Add(1);
    objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByVal", 0, idAll, u"")->KeyDescriptor())->Add(3);
    ASSERT_EQ(kit.BuildTable(aName, dict.get()), 0u);
  }

  TnxTable* NewTable(const nxString& aName, const ModelIndex& aIndex) {
    auto* t = create<TnxTable>(nullptr);
    tables_.push_back(t);
    t->SetDatabase(db);
    t->SetTableName(aName);
    t->SetIndexName(aIndex.name);
    t->Open();
    return t;
  }
  void FreeTable(TnxTable* aTable) {
    std::erase(tables_, aTable);
    TObject::free(aTable);
  }

  static nxString randomText(std::mt19937& aRandom, std::size_t aMaxLength, const char16_t* aAlphabet) {
    const std::size_t alphabet = std::char_traits<char16_t>::length(aAlphabet);
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, aMaxLength)(aRandom);
    nxString text;
    for (std::size_t i = 0; i < length; ++i)
      text += aAlphabet[std::uniform_int_distribution<std::size_t>(0, alphabet - 1)(aRandom)];
    return text;
  }
  static ModelRow randomRow(std::mt19937& aRandom) {
    ModelRow row;
    row.grp = std::uniform_int_distribution<std::int32_t>(0, 7)(aRandom);
    row.val = std::uniform_int_distribution<std::int32_t>(0, 29)(aRandom);
    row.name = nxString(u"n") + randomText(aRandom, 1, u"abc");
    // Memo values up to 300 characters, a few of them long enough to leave
    // the record's block.
    row.memo = randomText(aRandom, std::uniform_int_distribution<int>(0, 3)(aRandom) == 0 ? 300 : 40,
                          u"abcdefghijklmnopqrstuvwxyz \u3042");
    // Mostly a few short values, sometimes a long one that a later edit
    // shortens.
    row.text = std::uniform_int_distribution<int>(0, 3)(aRandom) == 0
                   ? randomText(aRandom, 300, u"\u3042\u3044xyz")
                   : nxString(u"k") + randomText(aRandom, 2, u"\u3042b");
    return row;
  }
  static nxString Code(std::int32_t aID) {
    std::string digits = std::to_string(aID);
    return fromUtf8("c" + std::string(8 - digits.size(), '0') + digits + std::string(48, '-'));
  }
  static void Write(TnxTable* aTable, std::int32_t aID, const ModelRow& aRow) {
    aTable->FieldByName(u"ID")->SetAsInteger(aID);
    aTable->FieldByName(u"Code")->SetAsString(Code(aID));
    aTable->FieldByName(u"Grp")->SetAsInteger(aRow.grp);
    aTable->FieldByName(u"Val")->SetAsInteger(aRow.val);
    aTable->FieldByName(u"Name")->SetAsString(aRow.name);
    aTable->FieldByName(u"Text")->SetAsString(aRow.text);
    if (aRow.memo.empty())
      aTable->FieldByName(u"Memo")->Clear();
    else
      aTable->FieldByName(u"Memo")->SetAsString(aRow.memo);
  }
  // The ID of the first row in aIndex's order that aMatch accepts.
  template <class Match>
  static std::optional<std::int32_t> FirstMatch(const std::map<std::int32_t, ModelRow>& aModel,
                                                const ModelIndex& aIndex, Match&& aMatch) {
    std::optional<std::int32_t> best;
    const ModelRow* bestRow = nullptr;
    for (const auto& [id, row] : aModel) {
      if (!aMatch(row)) continue;
      if (!best || (aIndex.byGroup && row.grp < bestRow->grp)) {
        best = id;
        bestRow = &row;
      }
    }
    return best;
  }

  // Runs aSteps random steps from aSeed; the first disagreement with the
  // model fails the run with its step and what was asked.
  void Run(std::uint32_t aSeed, int aSteps) {
    SCOPED_TRACE("seed " + std::to_string(aSeed));
    const nxString tableName = TableName(aSeed);
    std::mt19937 random(aSeed);
    std::map<std::int32_t, ModelRow> model;
    std::int32_t nextID = 1;
    std::map<std::int32_t, ModelRow> saved;
    std::size_t indexAt = 0;
    TnxTable* table = NewTable(tableName, kIndices[indexAt]);
    // A second component that only locates, open all along, with a window of
    // several records as a grid keeps.
    TnxTable* reader = NewTable(tableName, kIndices[indexAt]);
    TnxOwned<TDataSource> source(create<TDataSource>(nullptr));
    source->SetDataSet(reader);
    TnxOwned<TDataLink> window(create<TDataLink>());
    window->SetBufferCount(12);
    window->SetDataSource(source.get());
    auto pick = [&]() {
      auto it = model.begin();
      std::advance(it, std::uniform_int_distribution<std::size_t>(0, model.size() - 1)(random));
      return it->first;
    };
    auto locateID = [&](std::int32_t aID) {
      ASSERT_TRUE(table->Locate(u"Code", Variant(Code(aID)), {})) << aID;
      ASSERT_EQ(table->FieldByName(u"ID")->AsInteger(), aID);
    };
    for (int step = 0; step < aSteps; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const int kind = std::uniform_int_distribution<int>(0, 99)(random);
      // Inserts weigh more while the table is small, deletes while it is big.
      const int insertShare = model.size() < 150 ? 55 : model.size() > 300 ? 15 : 30;
      if (kind < insertShare || model.empty()) {
        const ModelRow row = randomRow(random);
        const std::int32_t id = nextID++;
        table->Append();
        Write(table, id, row);
        table->Post();
        model[id] = row;
      } else if (kind < insertShare + 20) {
        const std::int32_t id = pick();
        ASSERT_NO_FATAL_FAILURE(locateID(id));
        ModelRow row = randomRow(random);
        table->Edit();
        Write(table, id, row);
        table->Post();
        model[id] = row;
      } else if (kind < insertShare + 30) {
        const std::int32_t id = pick();
        ASSERT_NO_FATAL_FAILURE(locateID(id));
        table->Delete();
        model.erase(id);
      } else if (kind < insertShare + 33) {
        indexAt = (indexAt + 1) % std::size(kIndices);
        table->SetIndexName(kIndices[indexAt].name);
        reader->SetIndexName(kIndices[indexAt].name);
      } else if (kind < insertShare + 37) {
        // Transactions: a few steps inside one, then committed or rolled back.
        if (!db->InTransaction()) {
          db->StartTransaction();
          saved = model;
        } else if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
          db->Rollback();
          model = saved;
          table->Refresh();
        } else {
          db->Commit();
        }
      } else if (kind < insertShare + 39) {
        // A fresh table component on a new cursor.
        FreeTable(table);
        table = NewTable(tableName, kIndices[indexAt]);
      } else {
        const ModelIndex& index = kIndices[indexAt];
        const int field = std::uniform_int_distribution<int>(0, 2)(random);
        TnxTable* locator = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? table : reader;
        std::optional<std::int32_t> expected;
        bool found = false;
        std::string asked;
        if (field == 0) {
          const nxString name = nxString(u"n") + randomText(random, 1, u"abc");
          expected = FirstMatch(model, index, [&](const ModelRow& aRow) { return aRow.name == name; });
          found = locator->Locate(u"Name", Variant(name), {});
          asked = "Name = " + toUtf8(name);
        } else if (field == 1) {
          const nxString text = nxString(u"k") + randomText(random, 2, u"\u3042b");
          expected = FirstMatch(model, index, [&](const ModelRow& aRow) { return aRow.text == text; });
          found = locator->Locate(u"Text", Variant(text), {});
          asked = "Text = " + toUtf8(text);
        } else {
          const std::int32_t val = std::uniform_int_distribution<std::int32_t>(0, 31)(random);
          expected = FirstMatch(model, index, [&](const ModelRow& aRow) { return aRow.val == val; });
          found = locator->Locate(u"Val", Variant(val), {});
          asked = "Val = " + std::to_string(val);
        }
        asked += std::string(" under ") + toUtf8(index.name) + ", " + std::to_string(model.size()) + " rows";
        ASSERT_EQ(found, expected.has_value()) << asked;
        if (found) {
          ASSERT_EQ(locator->FieldByName(u"ID")->AsInteger(), *expected) << asked << (locator == reader ? " (reader)" : "");
        }
      }
    }
    if (db->InTransaction()) db->Commit();
    // The whole table agrees with the model at the end.
    table->SetIndexName(u"ByCode");
    std::vector<std::int32_t> ids;
    table->First();
    while (!table->Eof()) {
      const std::int32_t id = table->FieldByName(u"ID")->AsInteger();
      ids.push_back(id);
      auto it = model.find(id);
      if (it != model.end() && !it->second.memo.empty()) {
        EXPECT_EQ(toUtf8(table->FieldByName(u"Memo")->AsString()), toUtf8(it->second.memo)) << id;
      }
      table->Next();
    }
    std::vector<std::int32_t> expected;
    for (const auto& entry : model) expected.push_back(entry.first);
    EXPECT_EQ(ids, expected);
    FreeTable(table);
    window.reset();
    source.reset();
    FreeTable(reader);
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
  std::vector<TnxTable*> tables_;
};

TEST_F(LocateModel, LocateOnFieldsOfNoOrAnotherIndexFindsTheFirstMatchInActiveOrder) {
  for (std::uint32_t seed : kSeeds) ASSERT_NO_FATAL_FAILURE(Run(seed, 1500));
}

}  // namespace nxdblocatemodeltest
