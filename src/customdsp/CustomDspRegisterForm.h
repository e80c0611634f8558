// The register form's run-time side: the pass over its steps and the constants each instance holds.
#pragma once

#include "customdsp/CustomDspUnits.h"

namespace pelun::sulvo::customdsp
{

/** Writes form's constants into instance's spare variable ids and marks the instance as holding
    them (message thread, after the instance's reset). An empty form leaves it as it is. */
void holdRegisterConstants (const RegisterForm& form, ExecInstance& instance) noexcept;

/** One pass over a register form's steps (audio thread): the results of the instruction-by-
    instruction pass, for an instance that holds the form's constants. Given a voice's span whose
    first sample's built-ins are written (see runVoiceSpan), span->n passes instead: after each, the
    outputs are taken, *age advanced, and the next sample's time, beat phase, age and outputs written. */
void runRegisterForm (const RegisterStep* steps, ExecInstance& instance, UnitContext& ctx,
                      const VoiceSpan* span = nullptr, float* age = nullptr) noexcept;

} // namespace pelun::sulvo::customdsp
