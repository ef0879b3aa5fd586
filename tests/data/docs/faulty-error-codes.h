// Passed through unchanged: errno values.
#ifndef FAULTY_ERROR_CODES_H
#define FAULTY_ERROR_CODES_H

namespace QMError {

constexpr int kBeforeAnyGroup = 1;          // stands before its group [QM_Version]

// General
constexpr int kComplete = 2;                // a code as it should be, its list going on
                                            // [QM_Zip, any,
                                            //   unavailable]
constexpr int kNoSuchFunction = 3;          // names a function nobody registered [QM_Zip, QM_NoSuchFunction]
constexpr int kWithoutList = 4;             // has no list of functions
int kNotACode = 5;
constexpr int kComplete = 6;                // the name again [QM_Zip]

}  // namespace QMError

#endif
