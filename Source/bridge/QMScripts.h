// Starting FileMaker scripts from inside the plug-in, and the script steps a
// solution installs at run time.
#ifndef QM_SCRIPTS_H
#define QM_SCRIPTS_H

#include <fmx/FMWrapper.h>

#include <map>
#include <string>

// Starts a script through the host's start-script function.  An empty file name means the current
// file, asked from the host; a control value above 3 is passed as 3.  Answers the host's code;
// host failures are raised.
fmx::errcode ExecuteScriptCore(const fmx::Text& scriptName, const fmx::Text& fileName, const fmx::Data& parameter,
                               unsigned char control);
// The same from UTF-8 texts, the parameter passed as text.  Never throws: a failure inside the
// plug-in answers 7 (out of memory) or -1.
fmx::errcode ExecuteScript(const std::string& scriptName, const std::string& fileName,
                           const std::string& parameter, unsigned char control) noexcept;

// The calculation of every installed script step, by step id.  Kept for the whole process, so a
// step performed on any host thread finds its calculation.
void SetScriptStepCalculation(short id, const std::string& calculation);
void RemoveScriptStepCalculation(short id);
// The step's calculation; an id without one gets an empty entry and an empty calculation.
std::string ScriptStepCalculation(short id);
// A copy of every entry, for reports.
std::map<short, std::string> ScriptStepCalculations();

// The calculation with every "###i###" replaced by the text of parameter i, parameters taken in
// order; the text just inserted is not searched again by the same parameter.  A token inside a
// text literal gets the text escaped (\, " and ¶), so that a value can never end the literal and
// add code; numbers, dates, times and timestamps enter as 64-bit whole numbers.
std::string SubstituteStepParameters(const std::string& calculation, const fmx::DataVect& parameters);

#endif  // QM_SCRIPTS_H
