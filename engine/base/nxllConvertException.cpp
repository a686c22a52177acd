/*
 * Converts a caught exception into an engine result code, a transport text for the peer and a log
 * line. The std::exception overload picks the code and text from the exception's dynamic type:
 * engine exception, OS error, out of memory, or anything else. The exception_ptr overload rethrows
 * to reach that overload; for a type not derived from std::exception it names the type by
 * demangling. Both overloads end in finish, which appends the data source's debug data, records
 * the code and text as the thread's last converted exception, and logs at a priority taken from
 * the code.
 */
#include "nxllConvertException.h"

#include <cxxabi.h>

#include <cstdlib>
#include <new>
#include <string>
#include <typeinfo>

#include "nxllBde.h"
#include "nxllComponent.h"
#include "nxllException.h"
#include "plErrors.h"
#include "plString.h"

namespace {

TnxLogPriority priorityOf(TnxResult aCode) {
  // The group is the code without its low 8 bits. For example, 0x2B05 is in group 0x2B and logs as
  // fatal; only group 0x3C looks at the exact code.
  switch (aCode >> 8) {
    case 0x2B:
      return lpFatal;
    case 0x23:
    case 0x2F:
      return lpError;
    case 0x28:
      return lpInfo;
    case 0x3C:
      if (aCode == nxErrTimeout || aCode == nxErrSignal) return lpInfo;
      if (aCode >= nxErrGeneral && aCode <= nxErrUnknownMessage) return lpError;
      return lpWarn;
    default:
      return lpWarn;
  }
}

// The "Exception.Class" and "Exception.Message" markers.
nxString classAndMessageMarkers(const nxString& aClassName, const nxString& aMessage) {
  return nxEncodeCustomInfo(u"Exception.Class", aClassName) + nxEncodeCustomInfo(u"Exception.Message", aMessage);
}

nxString unexpected(const nxString& aClassName, const nxString& aMessage) {
  const platform::FormatArg args[] = {aClassName, aMessage};
  // The readable sentence comes first, followed by separate class and message markers, so the
  // receiver gets both values apart.
  return nxFormatMarkerSafe(u"Unexpected exception object raised: [%s] %s", args) +
         classAndMessageMarkers(aClassName, aMessage);
}

// The transport text of an engine exception without its own exception
// data: only the data source's data travels.
nxString transportWithoutOwnData(const EnxBaseException& aException, std::int32_t aPeerVersion) {
  nxString m = aException.TransportMessage(aPeerVersion);
  if (aException.HasExceptionData()) {
    TnxIntfPtr<InxExceptionDataContainer> data = const_cast<EnxBaseException&>(aException).ExceptionData();
    if (data->Count() > 0) {
      const nxString marker =
          nxEncodeCustomInfoFor(u"$ExceptionData$", data->ToTransportString(aPeerVersion), aPeerVersion);
      // The marker is rebuilt for the same peer version. It is cut only when the text ends with
      // exactly that marker; otherwise the text stays whole.
      if (m.size() >= marker.size() && m.compare(m.size() - marker.size(), marker.size(), marker) == 0)
        m.resize(m.size() - marker.size());
    }
  }
  return m;
}

// The end of a conversion once code, transport text and log text are known:
// the describing object's exception data joins the texts, the thread keeps
// the code and transport text as its last converted exception, and the log
// gets the text.
TnxResult finish(TnxResult aCode, nxString aTransport, const nxString& aLogMessage, TnxBaseLog* aLog,
                 platform::TObject* aDataSource, std::int32_t aPeerVersion) {
  nxString extra;
  if (auto* source = dynamic_cast<InxExceptionData*>(aDataSource)) {
    try {
      TnxIntfPtr<InxExceptionDataContainer> container = nxCreateExceptionDataContainer(u"ExceptionData", nullptr, {});
      source->AddDebugInfo(container, false);
      if (container->Count() > 0) {
        // The data marker is never sent as the whole text: an empty transport first gets the peer
        // version's placeholder.
        if (aTransport.empty()) aTransport = nxGetOrgPlaceholderFor(aPeerVersion);
        aTransport += nxEncodeCustomInfo(u"$ExceptionData$", container->ToTransportString(aPeerVersion));
        extra = container->ToString();
      }
    } catch (...) {
      // A describing object that fails adds nothing: the conversion stands.
    }
  }
  // This is recorded before logging, so a failing log still leaves the thread's last conversion
  // set.
  EnxBaseException::SetLastConvertedException(aCode, aTransport);
  if (aLog) {
    nxString text = aLogMessage;
    // The container's readable form goes on its own line below the message.
    if (!extra.empty()) text += u"\r\n" + extra;
    try {
      const platform::FormatArg args[] = {text};
      aLog->WriteString(u"Exception Cvt: %s", args, aCode, priorityOf(aCode), u"default", 0, nxLogNoWhenBias);
    } catch (...) {
      // The code is the answer; a failing log must not replace it.
    }
  }
  return aCode;
}

std::string demangled(const char* aName) {
  int status = 0;
  char* d = abi::__cxa_demangle(aName, nullptr, nullptr, &status);
  // On failure, status is nonzero and the mangled name is kept. free also releases the malloc'd
  // buffer and accepts null.
  std::string result = status == 0 && d ? d : aName;
  std::free(d);
  return result;
}

}  // namespace

TnxResult nxConvertException(const std::exception& aException, TnxBaseLog* aLog, platform::TObject* aDataSource,
                             std::int32_t aPeerVersion) {
  // A peer version of 0 means the thread's minimum version, and every marker below is built for
  // it.
  if (aPeerVersion == 0) aPeerVersion = nxGetThreadMinVersion();
  const nxString message = nxExceptionMessage(aException);
  TnxResult code;
  nxString m;
  if (const auto* e = dynamic_cast<const EnxBaseException*>(&aException)) {
    code = e->ErrorCode();
    // An engine exception without a code becomes a general error. Its message goes through
    // nxEscapeMarkers so marker syntax in it travels as plain text.
    if (code == 0) {
      code = nxErrGeneral;
      m = nxEscapeMarkers(message);
    } else if (e->ExtendedMsg()) {
      m = transportWithoutOwnData(*e, aPeerVersion);
    }
  } else if (const auto* os = dynamic_cast<const platform::OsError*>(&aException)) {
    code = nxErrOsUnknown;
    // The OS code travels as an unsigned decimal; for example, -1 becomes "4294967295".
    m = nxEscapeMarkers(message) + nxEncodeCustomInfo(u"OSError", platform::fromUtf8(std::to_string(
                                                                      static_cast<std::uint32_t>(os->code())))) +
        classAndMessageMarkers(platform::fromUtf8(nxExceptionClassName(aException)), message);
  } else if (dynamic_cast<const platform::OutOfMemory*>(&aException) ||
             dynamic_cast<const std::bad_alloc*>(&aException)) {
    // Out of memory builds no transport text at all.
    code = nxErrNoMemory;
  } else {
    code = nxErrUnexpectedException;
    m = unexpected(platform::fromUtf8(nxExceptionClassName(aException)), message);
  }
  return finish(code, std::move(m), message, aLog, aDataSource, aPeerVersion);
}

TnxResult nxConvertException(std::exception_ptr aException, TnxBaseLog* aLog, platform::TObject* aDataSource,
                             std::int32_t aPeerVersion) {
  try {
    // A null pointer skips the rethrow and reaches the final return, which reports "nil".
    if (aException) std::rethrow_exception(aException);
  } catch (const std::exception& e) {
    return nxConvertException(e, aLog, aDataSource, aPeerVersion);
  } catch (...) {
    if (aPeerVersion == 0) aPeerVersion = nxGetThreadMinVersion();
    // This is the type of the exception now being handled; "?" is used when the runtime gives
    // none.
    const std::type_info* type = abi::__cxa_current_exception_type();
    const nxString className = platform::fromUtf8(type ? demangled(type->name()) : std::string("?"));
    return finish(nxErrUnexpectedException, unexpected(className, nxString()), nxString(), aLog, aDataSource,
                  aPeerVersion);
  }
  // No exception at all: nothing raised, nothing to report but the oddity.
  return finish(nxErrUnexpectedException, unexpected(u"nil", nxString()), nxString(), aLog, aDataSource, aPeerVersion);
}
