/*
 * Builds and runs the validations that a fields descriptor declares, at the table level and per
 * field. TnxValidationsHandler owns one table-level container and one container per field. Each
 * container owns validation engines that are built by mapping a descriptor's class name to a
 * registered engine class and calling that class's create function. On validation, the handler
 * calls each container; a field container picks the field's bytes out of the old and new records
 * and passes them to each engine, and a failing engine throws its own exception type. SQL CHECK
 * engines get their statement from a class installed in a process-wide atomic slot, and
 * nxsdValidationEngineInitialize registers the engine classes under a use count.
 */
#include "nxsdValidationEngine.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nxllBde.h"
#include "nxllLockedFuncs.h"
#include "nxsdKeyFieldEngineBase.h"
#include "nxsdNativeVariantConverter.h"
#include "plString.h"

NX_IMPLEMENT_EXCEPTION(EnxBaseValidationsEngineException, EnxBaseException)
NX_IMPLEMENT_EXCEPTION(EnxFieldsValidationsEngineException, EnxBaseValidationsEngineException)
NX_IMPLEMENT_EXCEPTION(EnxFieldValidationsEngineException, EnxBaseValidationsEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseFieldValidationEngineException, EnxBaseException)
NX_IMPLEMENT_EXCEPTION(EnxMinMaxValidationEngineException, EnxBaseFieldValidationEngineException)
NX_IMPLEMENT_EXCEPTION(EnxNoChangeValidationEngineException, EnxBaseFieldValidationEngineException)
NX_IMPLEMENT_EXCEPTION(EnxSqlCheckValidationEngineException, EnxBaseFieldValidationEngineException)
NX_IMPLEMENT_EXCEPTION(EnxNotNullValidationEngineException, EnxBaseFieldValidationEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseSqlCheckStatementException, EnxBaseException)

PL_CLASS_INFO_IMPL(TnxBaseValidationsEngine, TnxBaseRegisterableEngine, "TnxBaseValidationsEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxFieldsValidationsEngine, TnxBaseValidationsEngine, "TnxFieldsValidationsEngine", nullptr,
                         platform::bindClassTable(nxFieldsValidationsEngineFuncs<TnxFieldsValidationsEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxFieldValidationsEngine, TnxBaseValidationsEngine, "TnxFieldValidationsEngine", nullptr,
                         platform::bindClassTable(nxFieldValidationsEngineFuncs<TnxFieldValidationsEngine>))
PL_CLASS_INFO_IMPL(TnxBaseValidationEngine, TnxBaseRegisterableEngine, "TnxBaseValidationEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseFieldValidationEngine, TnxBaseValidationEngine, "TnxBaseFieldValidationEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxMinMaxValidationEngine, TnxBaseFieldValidationEngine, "TnxMinMaxValidationEngine", nullptr,
                         platform::bindClassTable(nxValidationEngineFuncs<TnxMinMaxValidationEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxNoChangeValidationEngine, TnxBaseFieldValidationEngine, "TnxNoChangeValidationEngine",
                         nullptr, platform::bindClassTable(nxValidationEngineFuncs<TnxNoChangeValidationEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxNotNullValidationEngine, TnxBaseFieldValidationEngine, "TnxNotNullValidationEngine",
                         nullptr, platform::bindClassTable(nxValidationEngineFuncs<TnxNotNullValidationEngine>))
PL_CLASS_INFO_IMPL(TnxBaseFieldsValidationEngine, TnxBaseFieldValidationEngine, "TnxBaseFieldsValidationEngine",
                   nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxSqlCheckValidationEngine, TnxBaseFieldsValidationEngine, "TnxSqlCheckValidationEngine",
                         nullptr, platform::bindClassTable(nxValidationEngineFuncs<TnxSqlCheckValidationEngine>))
PL_CLASS_INFO_IMPL(TnxValidationsHandler, TnxObject, "TnxValidationsHandler", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseSqlCheckStatement, TnxObject, "TnxBaseSqlCheckStatement", nullptr)

std::atomic<const platform::ClassInfo*> SqlCheckStatementClass{nullptr};

// Installs aClass only when no statement class is set yet; if another class already holds the
// slot, it is left in place and false comes back. SQL check engines read the slot only while they
// are being built, so engines built earlier keep their statements.
bool nxInstallSqlCheckStatementClass(const platform::ClassInfo& aClass) {
  const platform::ClassInfo* expected = nullptr;
  return SqlCheckStatementClass.compare_exchange_strong(expected, &aClass, std::memory_order_acq_rel);
}

// Clears the slot only when aClass is the one installed, so one caller cannot remove a class that
// another caller installed; otherwise it returns false and changes nothing.
bool nxResetSqlCheckStatementClass(const platform::ClassInfo& aClass) {
  const platform::ClassInfo* expected = &aClass;
  return SqlCheckStatementClass.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

namespace {

// These are the class lists that the three GetList functions return, and findEngineClass searches
// them by engine name.
TnxClassList gFieldsValidationsEngineClasses = nullptr;
TnxClassList gFieldValidationsEngineClasses = nullptr;
TnxClassList gValidationEngineClasses = nullptr;

// Name given to the implicit NOT NULL engine, which is built without a descriptor and so gets no
// name from the base constructor.
const nxString kRequiredName = u"$required";

// The engine class for a descriptor class in aList; E with 15503 when none.
template <class E>
const platform::ClassInfo& findEngineClass(const TnxClassList& aList, const platform::ClassInfo& aDescriptorClass,
                                           const char16_t* aFamilyWord) {
  const std::string name = nxDescriptorToEngineName(aDescriptorClass.name);
  if (const platform::ClassInfo* cls = nxFindClassIn(aList, name)) return *cls;
  throw E(nxErrUnsupportedSubEngine, u"Unknown %s engine: \"%s\"", {nxString(aFamilyWord), platform::fromUtf8(name)});
}

// A class that is found by name but has no function table of type Funcs gets the same "Unknown
// engine" error, so a name registered in the wrong family still fails here.
template <class Funcs, class E>
const Funcs& funcsOf(const platform::ClassInfo& aClass, const char16_t* aFamilyWord) {
  if (const Funcs* funcs = aClass.table<Funcs>()) return *funcs;
  throw E(nxErrUnsupportedSubEngine, u"Unknown %s engine: \"%s\"",
          {nxString(aFamilyWord), platform::fromUtf8(std::string(aClass.name))});
}

// The field's bytes in aRecord, nil for a nil record or a NULL field.
const void* fieldIn(TnxFieldsDescriptor* aFields, std::int32_t aField, const void* aRecord) {
  return aRecord ? aFields->GetRecordFieldForFilter(aField, aRecord) : nullptr;
}

// Checked downcast that engines use in their member initializer lists, so a descriptor of the
// wrong class aborts construction with ConvertError.
template <class D>
D* descriptorAs(TnxBaseFieldValidationDescriptor* aDescriptor) {
  D* d = platform::objectAs<D>(aDescriptor);
  if (!d) throw platform::ConvertError("Invalid class typecast");
  return d;
}

// A missing key field raises object-not-found; otherwise the owned composite engine is what
// compares raw field bytes for min/max and no-change checks.
TnxOwned<TnxCompositeKeyFieldEngine> keyFieldEngineOf(TnxKeyFieldDescriptor* aKeyField) {
  if (!aKeyField) throw EnxBaseFieldValidationEngineException(nxErrObjectNotFound);
  return TnxOwned<TnxCompositeKeyFieldEngine>(TnxCompositeKeyFieldEngine::CreateEngine(aKeyField));
}

}  // namespace

// ---------------------------------------------------------------------------
// Containers

void TnxBaseValidationsEngine::AddEngine(TnxBaseValidationEngine* aEngine) {
  // Ownership is taken before push_back, so a null engine is just dropped and a non-null one is
  // still freed if push_back throws.
  TnxOwned<TnxBaseValidationEngine> engine(aEngine);
  if (engine) veEngines.push_back(std::move(engine));
}

TnxFieldsValidationsEngine::TnxFieldsValidationsEngine(TnxFieldsDescriptor* aFieldsDescriptor,
                                                       TnxAbstractCursor* aCursor, TnxApplyAt aApplyAt,
                                                       TnxFieldsValidationsDescriptor* aValidationsDescriptor)
    : TnxBaseValidationsEngine(aFieldsDescriptor), veFieldsValidationsDescriptor(aValidationsDescriptor) {
  // CreateFor returns nil for validations that do not apply at aApplyAt; those are skipped.
  for (std::int32_t i = 0; i < aValidationsDescriptor->ValidationCount(); ++i) {
    TnxOwned<TnxBaseValidationEngine> engine(
        TnxBaseValidationEngine::CreateFor(this, aValidationsDescriptor->Validations(i), aApplyAt, aCursor));
    if (!engine) continue;
    // The table-level list admits only validations that check whole records.
    nxAssert(platform::objectAs<TnxBaseFieldsValidationEngine>(engine.get()) != nullptr,
             "Table-level validation engine without ValidateRecord");
    veEngines.push_back(std::move(engine));
  }
}

TnxClassList& TnxFieldsValidationsEngine::GetList() { return gFieldsValidationsEngineClasses; }

TnxFieldsValidationsEngine* TnxFieldsValidationsEngine::CreateFor(TnxFieldsDescriptor* aFieldsDescriptor,
                                                                  TnxApplyAt aApplyAt, TnxAbstractCursor* aCursor) {
  TnxFieldsValidationsDescriptor* validations = aFieldsDescriptor->Validations();
  if (!validations) return nullptr;
  // The engine class is cached on the fields descriptor, so the name lookup runs once for each
  // descriptor. The per-field CreateFor does not cache.
  const platform::ClassInfo* cls = aFieldsDescriptor->CachedEngineClass();
  if (!cls) {
    cls = &findEngineClass<EnxFieldsValidationsEngineException>(GetList(), validations->classInfo(), u"Validations");
    aFieldsDescriptor->SetCachedEngineClass(cls);
  }
  const auto& funcs = funcsOf<TnxFieldsValidationsEngineClassFuncs, EnxFieldsValidationsEngineException>(
      *cls, u"Validations");
  TnxOwned<TnxFieldsValidationsEngine> engine(funcs.create(aFieldsDescriptor, aCursor, aApplyAt, validations));
  // When every validation was filtered out by apply-at, the empty container is destroyed by
  // TnxOwned and nil comes back, so callers never hold an engine that checks nothing.
  if (engine->EngineCount() == 0) return nullptr;
  return engine.release();
}

// The static_cast relies on the constructor, which only admits TnxBaseFieldsValidationEngine
// descendants. Old and new records are passed whole; no field bytes are extracted.
void TnxFieldsValidationsEngine::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  for (const auto& engine : veEngines)
    static_cast<TnxBaseFieldsValidationEngine*>(engine.get())->ValidateRecord(aOldRecord, aNewRecord);
}

// Per-field container. veFieldIndex is taken from fdNumber and is later used to find the field's
// bytes in each record.
TnxFieldValidationsEngine::TnxFieldValidationsEngine(TnxFieldsDescriptor* aFieldsDescriptor, TnxAbstractCursor* aCursor,
                                                     TnxApplyAt aApplyAt,
                                                     TnxFieldValidationsDescriptor* aValidationsDescriptor,
                                                     TnxFieldDescriptor* aFieldDescriptor)
    : TnxBaseValidationsEngine(aFieldsDescriptor),
      veFieldDescriptor(aFieldDescriptor),
      veFieldIndex(aFieldDescriptor->fdNumber),
      veFieldValidationsDescriptor(aValidationsDescriptor) {
  // The client cannot tell a NULL that the server will fill with a default.
  if (aFieldDescriptor->fdRequired && aApplyAt == aaServer)
    AddEngine(platform::create<TnxNotNullValidationEngine>(this, aCursor, nullptr));
  // A nil validations descriptor is legal here: CreateFor passes nil when the field is only
  // required.
  if (aValidationsDescriptor)
    for (std::int32_t i = 0; i < aValidationsDescriptor->ValidationCount(); ++i)
      AddEngine(TnxBaseValidationEngine::CreateFor(this, aValidationsDescriptor->Validations(i), aApplyAt, aCursor));
}

TnxClassList& TnxFieldValidationsEngine::GetList() { return gFieldValidationsEngineClasses; }

// There are three cases: declared validations (built through the registered class), required only
// (a plain container that may hold just NOT NULL), or neither (nil). For example, a required field
// without validations, built for the client, ends up with no engines and returns nil.
TnxFieldValidationsEngine* TnxFieldValidationsEngine::CreateFor(TnxFieldsDescriptor* aFieldsDescriptor,
                                                                std::int32_t aFieldIndex, TnxApplyAt aApplyAt,
                                                                TnxAbstractCursor* aCursor) {
  TnxFieldDescriptor* field = aFieldsDescriptor->Fields(aFieldIndex);
  TnxFieldValidationsDescriptor* validations = field->Validations();
  TnxOwned<TnxFieldValidationsEngine> engine;
  if (validations) {
    const platform::ClassInfo& cls = findEngineClass<EnxFieldValidationsEngineException>(
        GetList(), validations->classInfo(), u"Validations");
    const auto& funcs =
        funcsOf<TnxFieldValidationsEngineClassFuncs, EnxFieldValidationsEngineException>(cls, u"Validations");
    engine.reset(funcs.create(aFieldsDescriptor, aCursor, aApplyAt, validations, field));
  } else if (field->fdRequired) {
    engine.reset(platform::create<TnxFieldValidationsEngine>(aFieldsDescriptor, aCursor, aApplyAt, nullptr, field));
  } else {
    return nullptr;
  }
  if (engine->EngineCount() == 0) return nullptr;
  return engine.release();
}

// The field's bytes are found once per record and shared by all engines; a nil pointer stands for
// a missing record or a NULL value.
void TnxFieldValidationsEngine::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  const void* oldField = fieldIn(bveFieldsDescriptor, veFieldIndex, aOldRecord);
  const void* newField = fieldIn(bveFieldsDescriptor, veFieldIndex, aNewRecord);
  for (const auto& engine : veEngines)
    static_cast<TnxBaseFieldValidationEngine*>(engine.get())->ValidateField(oldField, aOldRecord, newField, aNewRecord);
}

// ---------------------------------------------------------------------------
// Validations

TnxBaseValidationEngine::TnxBaseValidationEngine(TnxBaseValidationsEngine* aParent, TnxAbstractCursor* aCursor,
                                                 TnxBaseFieldValidationDescriptor* aDescriptor)
    : bveParent(aParent), bveDescriptor(aDescriptor), bveCursor(aCursor) {
  // A descriptor-less engine keeps an empty name unless its subclass sets one, as the NOT NULL
  // engine does.
  if (aDescriptor) bveName = aDescriptor->Name();
}

TnxClassList& TnxBaseValidationEngine::GetList() { return gValidationEngineClasses; }

TnxBaseValidationEngine* TnxBaseValidationEngine::CreateFor(TnxBaseValidationsEngine* aParent,
                                                            TnxBaseFieldValidationDescriptor* aDescriptor,
                                                            TnxApplyAt aApplyAt, TnxAbstractCursor* aCursor) {
  // ApplyAt() holds a bitmask, and the engine is built only when the bit for aApplyAt is set; a
  // nil descriptor also yields nil.
  if (!aDescriptor || !(aDescriptor->ApplyAt() & nxApplyAtBit(aApplyAt))) return nullptr;
  const platform::ClassInfo& cls =
      findEngineClass<EnxBaseFieldValidationEngineException>(GetList(), aDescriptor->classInfo(), u"Validation");
  return funcsOf<TnxValidationEngineClassFuncs, EnxBaseFieldValidationEngineException>(cls, u"Validation")
      .create(aParent, aCursor, aDescriptor);
}

TnxBaseFieldValidationEngine::TnxBaseFieldValidationEngine(TnxBaseValidationsEngine* aParent,
                                                           TnxAbstractCursor* aCursor,
                                                           TnxBaseFieldValidationDescriptor* aDescriptor)
    : TnxBaseValidationEngine(aParent, aCursor, aDescriptor) {
  // Only engines under a per-field container get a field name. Table-level engines keep it empty,
  // and that choice picks the message wording in TnxBaseFieldsValidationEngine::RaiseError.
  if (auto* field = platform::objectAs<TnxFieldValidationsEngine>(aParent)) bfvFieldName = field->FieldDescriptor()->fdName;
}

// Default detail text; subclasses with their own message override GetErrorText.
void TnxBaseFieldValidationEngine::GetErrorText(nxString& aText) { aText = nxGetOrgPlaceholder(); }

void TnxBaseFieldValidationEngine::Raise(TnxResult aErrorCode, const nxString& aText) {
  // Raising through the subclass's exception class lets callers catch the specific validation
  // type. The throw after it only guarantees that this function cannot return normally.
  ExceptionClass().raise(aErrorCode, aText);
  throw EnxBaseFieldValidationEngineException(aErrorCode, aText);  // raise never returns
}

void TnxBaseFieldValidationEngine::RaiseError(TnxResult aErrorCode) {
  nxString text;
  GetErrorText(text);
  // For example, validation "qtyRange" on field "Qty" with placeholder text T gives: Field
  // validation "qtyRange" for field "Qty" failed: T.
  Raise(aErrorCode, u"Field validation \"" + bveName + u"\" for field \"" + bfvFieldName + u"\" failed: " + text);
}

void TnxBaseFieldsValidationEngine::RaiseError(TnxResult aErrorCode) {
  // A fields engine attached to one field uses the field wording. That call always throws, so the
  // lines below run only for table-level engines.
  if (!bfvFieldName.empty()) TnxBaseFieldValidationEngine::RaiseError(aErrorCode);
  nxString text;
  GetErrorText(text);
  Raise(aErrorCode, u"Fields validation \"" + bveName + u"\" failed: " + text);
}

// --- minimum and maximum

TnxMinMaxValidationEngine::TnxMinMaxValidationEngine(TnxBaseValidationsEngine* aParent, TnxAbstractCursor* aCursor,
                                                     TnxBaseFieldValidationDescriptor* aDescriptor)
    : TnxBaseFieldValidationEngine(aParent, aCursor, aDescriptor),
      mmveMinMaxDescriptor(descriptorAs<TnxMinMaxValidationDescriptor>(aDescriptor)),
      mmveKeyFieldEngine(keyFieldEngineOf(mmveMinMaxDescriptor->KeyField())) {
  // A bound shorter than the field (the field grew) reads as zero-padded,
  // as the descriptor shows it; never read past the stored bytes.
  const auto length = static_cast<std::size_t>(std::max(mmveKeyFieldEngine->ckfeFieldLength, 0));
  // Pads each bound to the field length without truncating. For example, with a field length of 8,
  // a 6-byte bound becomes 8 bytes with 2 trailing zeros, while a 10-byte bound stays 10 bytes. A
  // negative length is clamped to 0.
  const auto padded = [length](const std::vector<std::uint8_t>& aBound) {
    std::vector<std::uint8_t> buffer(std::max(length, aBound.size()), 0);
    std::copy(aBound.begin(), aBound.end(), buffer.begin());
    return buffer;
  };
  // An empty bound sets no pointer, and ValidateField tests the pointer before comparing, so that
  // side is unbounded.
  if (!mmveMinMaxDescriptor->Min().empty()) {
    mmveMinBuffer = padded(mmveMinMaxDescriptor->Min());
    // mmveMin points into mmveMinBuffer, so the buffer must not be resized or reassigned after
    // this.
    mmveMin = mmveMinBuffer.data();
  }
  if (!mmveMinMaxDescriptor->Max().empty()) {
    mmveMaxBuffer = padded(mmveMinMaxDescriptor->Max());
    mmveMax = mmveMaxBuffer.data();
  }
}

TnxMinMaxValidationEngine::~TnxMinMaxValidationEngine() = default;

const TnxExceptionClassRef& TnxMinMaxValidationEngine::ExceptionClass() const {
  return nxExceptionClassRef<EnxMinMaxValidationEngineException>;
}

void TnxMinMaxValidationEngine::ValidateField(const void* /*aOldField*/, const void* /*aOldRecord*/,
                                              const void* aNewField, const void* /*aNewRecord*/) {
  // A NULL new value passes; rejecting NULL is left to the NOT NULL engine.
  if (!aNewField) return;
  // A value below the minimum raises at once, so the maximum is not tested for it.
  if (mmveMin && mmveKeyFieldEngine->CompareFieldDirect(aNewField, mmveMin) < 0) RaiseError(nxErrMinValidity);
  if (mmveMax && mmveKeyFieldEngine->CompareFieldDirect(aNewField, mmveMax) > 0) RaiseError(nxErrMaxValidity);
}

// --- no change

TnxNoChangeValidationEngine::TnxNoChangeValidationEngine(TnxBaseValidationsEngine* aParent, TnxAbstractCursor* aCursor,
                                                         TnxBaseFieldValidationDescriptor* aDescriptor)
    : TnxBaseFieldValidationEngine(aParent, aCursor, aDescriptor),
      ncveNoChangeDescriptor(descriptorAs<TnxNoChangeValidationDescriptor>(aDescriptor)),
      ncveKeyFieldEngine(keyFieldEngineOf(ncveNoChangeDescriptor->KeyField())) {}

TnxNoChangeValidationEngine::~TnxNoChangeValidationEngine() = default;

const TnxExceptionClassRef& TnxNoChangeValidationEngine::ExceptionClass() const {
  return nxExceptionClassRef<EnxNoChangeValidationEngineException>;
}

void TnxNoChangeValidationEngine::ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                                                const void* aNewRecord) {
  // Inserts (no old record), deletes (no new record) and a field that was NULL all pass, so a NULL
  // field may be given a value once.
  if (!aOldRecord || !aNewRecord || !aOldField) return;
  // Clearing a set value to NULL counts as a change, just like different bytes.
  if (!aNewField || ncveKeyFieldEngine->CompareFieldDirect(aOldField, aNewField) != 0) RaiseError(nxErrReadOnlyField);
}

// --- required

TnxNotNullValidationEngine::TnxNotNullValidationEngine(TnxBaseValidationsEngine* aParent, TnxAbstractCursor* aCursor,
                                                       TnxBaseFieldValidationDescriptor* aDescriptor)
    : TnxBaseFieldValidationEngine(aParent, aCursor, aDescriptor) {
  // Overrides the empty name left by the nil descriptor, so messages read "$required".
  bveName = kRequiredName;
}

const TnxExceptionClassRef& TnxNotNullValidationEngine::ExceptionClass() const {
  return nxExceptionClassRef<EnxNotNullValidationEngineException>;
}

void TnxNotNullValidationEngine::ValidateField(const void* /*aOldField*/, const void* /*aOldRecord*/,
                                               const void* aNewField, const void* /*aNewRecord*/) {
  // Only the new value matters, so both inserts and updates that leave the field NULL fail.
  if (!aNewField) RaiseError(nxErrRequiredField);
}

// --- SQL check

TnxSqlCheckValidationEngine::TnxSqlCheckValidationEngine(TnxBaseValidationsEngine* aParent, TnxAbstractCursor* aCursor,
                                                         TnxBaseFieldValidationDescriptor* aDescriptor)
    : TnxBaseFieldsValidationEngine(aParent, aCursor, aDescriptor),
      scveSqlCheckDescriptor(descriptorAs<TnxSqlCheckValidationDescriptor>(aDescriptor)) {
  // The statement class is read once, at construction. With no class installed, or one without a
  // statement table, the engine is still built, and the failure surfaces only when ValidateField
  // runs.
  const platform::ClassInfo* cls = SqlCheckStatementClass.load(std::memory_order_acquire);
  if (!cls) return;
  const auto* funcs = cls->table<TnxSqlCheckStatementClassFuncs>();
  if (!funcs) return;
  // Only field-level engines pass their field descriptor. A table-level statement gets nil, so NEW
  // and OLD resolve as ordinary column names.
  auto* field = platform::objectAs<TnxFieldValidationsEngine>(aParent);
  scveSqlCheckStatement.reset(funcs->create(aParent->FieldsDescriptor(), field ? field->FieldDescriptor() : nullptr,
                                            aCursor, scveSqlCheckDescriptor->Constraint()));
}

TnxSqlCheckValidationEngine::~TnxSqlCheckValidationEngine() = default;

const TnxExceptionClassRef& TnxSqlCheckValidationEngine::ExceptionClass() const {
  return nxExceptionClassRef<EnxSqlCheckValidationEngineException>;
}

void TnxSqlCheckValidationEngine::GetErrorText(nxString& aText) {
  // A message from the descriptor replaces the placeholder text, while the "Field validation ...
  // failed:" prefix is still added.
  if (!scveSqlCheckDescriptor->ErrorMessage().empty())
    aText = scveSqlCheckDescriptor->ErrorMessage();
  else
    TnxBaseFieldsValidationEngine::GetErrorText(aText);
}

void TnxSqlCheckValidationEngine::ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                                                const void* aNewRecord) {
  // This error is thrown directly rather than through RaiseError, so it carries no validation or
  // field name.
  if (!scveSqlCheckStatement)
    throw EnxSqlCheckValidationEngineException(nxErrNotSupported,
                                               u"Evaluation of CHECK constraint requires an SQL engine");
  // A false result also covers exceptions during evaluation, which the statement's ValidateField
  // turns into false.
  if (!scveSqlCheckStatement->ValidateField(aOldField, aOldRecord, aNewField, aNewRecord)) RaiseError(nxErrExprValidity);
}

void TnxSqlCheckValidationEngine::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  // Table-level checks have no single field, so the statement reads every column from the records.
  ValidateField(nullptr, aOldRecord, nullptr, aNewRecord);
}

// ---------------------------------------------------------------------------
// TnxValidationsHandler

TnxValidationsHandler::TnxValidationsHandler(TnxFieldsDescriptor* aFieldsDescriptor)
    : vhFieldsDescriptor(aFieldsDescriptor),
      vhEnginesByIndex(static_cast<std::size_t>(aFieldsDescriptor->FieldCount()), nullptr) {}

// Returns nil when the fields descriptor or its fields declare nothing to check, or when every
// engine is filtered out by apply-at.
TnxValidationsHandler* TnxValidationsHandler::CreateFor(TnxFieldsDescriptor* aFieldsDescriptor, TnxApplyAt aApplyAt,
                                                        TnxAbstractCursor* aCursor) {
  // Most results check nothing: no handler is built to find that out.
  bool any = aFieldsDescriptor->Validations() != nullptr;
  // The scan stops at the first field with validations or a required flag.
  for (std::int32_t i = 0; !any && i < aFieldsDescriptor->FieldCount(); ++i) {
    const TnxFieldDescriptor* field = aFieldsDescriptor->Fields(i);
    any = field->Validations() || field->fdRequired;
  }
  // Even after this test, all engines may be dropped by apply-at filtering, which the check at the
  // end catches.
  if (!any) return nullptr;
  // The handler stays owned while engines are built, so an exception from any CreateFor frees
  // everything built so far.
  auto handler = nxCreateOwned<TnxValidationsHandler>(aFieldsDescriptor);
  if (TnxFieldsValidationsEngine* fields = TnxFieldsValidationsEngine::CreateFor(aFieldsDescriptor, aApplyAt, aCursor)) {
    // vhEngines owns the containers; vhFieldsEngine and vhEnginesByIndex are non-owning pointers
    // into it, valid while the handler lives.
    handler->vhEngines.emplace_back(fields);
    handler->vhFieldsEngine = fields;
  }
  for (std::int32_t i = 0; i < aFieldsDescriptor->FieldCount(); ++i) {
    if (TnxFieldValidationsEngine* field = TnxFieldValidationsEngine::CreateFor(aFieldsDescriptor, i, aApplyAt, aCursor)) {
      handler->vhEngines.emplace_back(field);
      handler->vhEnginesByIndex[static_cast<std::size_t>(i)] = field;
    }
  }
  if (handler->vhEngines.empty()) return nullptr;
  return handler.release();
}

void TnxValidationsHandler::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  // Runs the table-level container first, because it is added first, then the field containers in
  // field index order. The first failure throws and stops the rest.
  for (const auto& engine : vhEngines) engine->ValidateRecord(aOldRecord, aNewRecord);
}

// aField -1 selects the table-level container. For example, aField 3 with no field engine, or any
// out-of-range index, gives nil, and nothing is checked.
void TnxValidationsHandler::ValidateField(const void* aOldRecord, const void* aNewRecord, std::int32_t aField) {
  TnxBaseValidationsEngine* engine = vhFieldsEngine;
  if (aField != -1) engine = FieldEngine(aField);
  if (engine) engine->ValidateRecord(aOldRecord, aNewRecord);
}

TnxFieldValidationsEngine* TnxValidationsHandler::FieldEngine(std::int32_t aField) const {
  // A negative or too-large index gives nil instead of indexing past the vector.
  if (aField < 0 || aField >= static_cast<std::int32_t>(vhEnginesByIndex.size())) return nullptr;
  return vhEnginesByIndex[static_cast<std::size_t>(aField)];
}

// ---------------------------------------------------------------------------
// TnxBaseSqlCheckStatement

TnxBaseSqlCheckStatement::TnxBaseSqlCheckStatement(TnxFieldsDescriptor* aFieldsDescriptor,
                                                   TnxFieldDescriptor* aFieldDescriptor, TnxAbstractCursor* aCursor,
                                                   const nxString& /*aSqlText*/)
    : bscsFieldsDescriptor(aFieldsDescriptor), bscsFieldDescriptor(aFieldDescriptor), bscsCursor(aCursor) {
  // A table-level statement has no field of its own, so the field size, type and related members
  // keep their defaults.
  if (!aFieldDescriptor) return;
  bscsFieldIndex = aFieldDescriptor->fdNumber;
  bscsFieldSize = aFieldDescriptor->fdLength;
  bscsFieldType = aFieldDescriptor->fdType;
  bscsFieldCodepage = aFieldDescriptor->UsedStorageCodePage();
  bscsFieldUnits = aFieldDescriptor->fdUnits;
  bscsFieldDecPl = aFieldDescriptor->fdDecPl;
}

// The record and field pointers are set only while EvaluateCheck runs, so ResolveCheckColumn and
// GetCheckColumnValue can read them. They are cleared afterwards so that no pointer outlives the
// caller's buffers. This is not reentrant on one statement.
bool TnxBaseSqlCheckStatement::ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                                             const void* aNewRecord) {
  bscsOldField = aOldField;
  bscsOldRecord = aOldRecord;
  bscsNewField = aNewField;
  bscsNewRecord = aNewRecord;
  bool result;
  try {
    result = EvaluateCheck();
  } catch (...) {
    // Any exception during evaluation counts as a failed check, and the caller raises a validity
    // error for it.
    result = false;
  }
  bscsOldField = bscsOldRecord = bscsNewField = bscsNewRecord = nullptr;
  return result;
}

// Maps a column name to a handle: a field index, or nxCheckColumnField for the statement's own
// field, plus nxCheckColumnOld when the old value is wanted. For example, "OLD$PRICE" with PRICE
// at index 2 gives 2 + nxCheckColumnOld. A negative index from GetFieldFromName is returned
// unchanged as "not found".
std::int32_t TnxBaseSqlCheckStatement::ResolveCheckColumn(const nxString& aName, TnxFieldType& aType,
                                                          TnxLocaleDescriptor*& aLocaleDescriptor,
                                                          std::int32_t& aDecPl, std::int32_t& aUnits) {
  // Field lookups ignore case anyway; only the markers need comparing here.
  nxString name = aName;
  TnxFieldDescriptor* field = nullptr;
  std::int32_t handle;
  const bool isNew = platform::sameTextAscii(name, u"NEW");
  // NEW and OLD name the statement's own field only for field-level statements; at table level
  // they are looked up like any other column.
  if (bscsFieldDescriptor && (isNew || platform::sameTextAscii(name, u"OLD"))) {
    field = bscsFieldDescriptor;
    handle = isNew ? nxCheckColumnField : nxCheckColumnField + nxCheckColumnOld;
  } else {
    std::int32_t old = 0;
    // The "OLD$" prefix is matched without regard to case and removed before the field lookup.
    if (name.size() >= 4 && platform::sameTextAscii(platform::UnicodeStringView(name).substr(0, 4), u"OLD$")) {
      name.erase(0, 4);
      old = nxCheckColumnOld;
    }
    const std::int32_t index = bscsFieldsDescriptor->GetFieldFromName(name);
    if (index < 0) return index;
    field = bscsFieldsDescriptor->Fields(index);
    handle = index + old;
  }
  // Blob columns resolve to -1 when BlobsSupported is false, just like an unknown name.
  if (nxFieldTypeIn(field->fdType, nxBlobFieldTypes) && !BlobsSupported()) return -1;
  aType = field->fdType;
  aLocaleDescriptor = field->UsedLocaleDescriptor();
  aDecPl = field->fdDecPl;
  aUnits = field->fdUnits;
  return handle;
}

// Reverses ResolveCheckColumn. Decoding treats any handle at or above nxCheckColumnOld as an old
// value, so a field index must never reach that offset.
void TnxBaseSqlCheckStatement::GetCheckColumnValue(std::int32_t aHandle, platform::Variant& aValue) {
  aValue = platform::Variant::null();
  if (aHandle < 0) return;
  const bool old = aHandle >= nxCheckColumnOld;
  const std::int32_t column = old ? aHandle - nxCheckColumnOld : aHandle;
  TnxFieldDescriptor* field = nullptr;
  const void* value = nullptr;
  if (column == nxCheckColumnField) {
    field = bscsFieldDescriptor;
    value = old ? bscsOldField : bscsNewField;
  } else if (column < bscsFieldsDescriptor->FieldCount()) {
    field = bscsFieldsDescriptor->Fields(column);
    value = fieldIn(bscsFieldsDescriptor, column, old ? bscsOldRecord : bscsNewRecord);
  }
  // A missing field, a missing record or a NULL field value all yield a NULL Variant.
  if (!field || !value) return;
  if (nxFieldTypeIn(field->fdType, nxBlobFieldTypes)) {
    TnxBlobNr blobNr = 0;
    // The record holds the blob number in the field's bytes; memcpy reads it without assuming the
    // bytes are aligned.
    std::memcpy(&blobNr, value, sizeof blobNr);
    GetBlobValue(field, old, aValue, blobNr);
    return;
  }
  // The raw bytes are converted using the field's type, storage code page, units and decimal
  // places, reading at most fdLength bytes.
  nxFieldBufferToVariant(field->fdType, field->UsedStorageCodePage(), field->fdUnits, field->fdDecPl, value,
                         static_cast<std::size_t>(field->fdLength), aValue);
}

// This base version gives NULL for every blob column.
void TnxBaseSqlCheckStatement::GetBlobValue(TnxFieldDescriptor* /*aFieldDescriptor*/, bool /*aOld*/,
                                            platform::Variant& aValue, TnxBlobNr /*aBlobNr*/) {
  aValue = platform::Variant::null();
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

// The use count lets nested Initialize/Finalize pairs share one registration.
TnxUseCount gValidationEngineUseCount{0};

// Unregisters in the reverse order of registration.
void unregisterValidationEngineClasses() {
  TnxEngineClass<TnxSqlCheckValidationEngine>::Unregister();
  TnxEngineClass<TnxNotNullValidationEngine>::Unregister();
  TnxEngineClass<TnxNoChangeValidationEngine>::Unregister();
  TnxEngineClass<TnxMinMaxValidationEngine>::Unregister();
  TnxEngineClass<TnxFieldValidationsEngine>::Unregister();
  TnxEngineClass<TnxFieldsValidationsEngine>::Unregister();
}

}  // namespace

void nxsdValidationEngineInitialize() {
  // Registration runs only when nxUseCountEnter returns true; otherwise the call only counts.
  if (!nxUseCountEnter(gValidationEngineUseCount)) return;
  try {
    TnxEngineClass<TnxFieldsValidationsEngine>::Register();
    TnxEngineClass<TnxFieldValidationsEngine>::Register();
    TnxEngineClass<TnxMinMaxValidationEngine>::Register();
    TnxEngineClass<TnxNoChangeValidationEngine>::Register();
    TnxEngineClass<TnxNotNullValidationEngine>::Register();
    TnxEngineClass<TnxSqlCheckValidationEngine>::Register();
  } catch (...) {
    // After a partial failure, all classes are unregistered and the count is taken back before
    // rethrowing, so a later Initialize starts over.
    unregisterValidationEngineClasses();
    nxUseCountLeave(gValidationEngineUseCount);
    throw;
  }
}

void nxsdValidationEngineFinalize() {
  // Classes are unregistered only when nxUseCountLeave returns true, so an inner Finalize leaves
  // them registered.
  if (nxUseCountLeave(gValidationEngineUseCount)) unregisterValidationEngineClasses();
}
