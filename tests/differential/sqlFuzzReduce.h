// Reduction of a finding: drop steps, rows and parts of the failing
// statement (conditions, select items, clauses, joins) while the finding
// stays (the same oracle and signature), and a repro of the few statements
// that are left, which runs on an empty database.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sqlFuzzCase.h"
#include "sqlFuzzRun.h"

namespace sqlfuzz {

// Runs the case up to aStep and checks aStep; the finding when there is one.
using TReproduce = std::function<std::optional<TFinding>(const TCase& aCase, std::size_t aStep)>;

// The smallest case found within aMaxAttempts runs and aMaxSeconds of CPU
// time (the process's and its waited-for children's); aFinding is updated
// to the reduced case's own finding. The limits bound the cost of one
// reduction on a slow case; they change how small a repro gets, never
// whether a finding is reported.
TCase reduceCase(const TCase& aCase, TFinding& aFinding, const TReproduce& aReproduce, int aMaxAttempts,
                 double aMaxSeconds = 120);

// The repro: seed, oracle and signature, the statements in our dialect, the
// statements the oracle compares with, and both answers.
std::string reproText(const TCase& aCase, const TFinding& aFinding);

// A key that two findings of one fault usually share: the oracle, the
// signature and the shape of the failing statement without its literals.
std::string findingShape(const TCase& aCase, const TFinding& aFinding);

}  // namespace sqlfuzz
