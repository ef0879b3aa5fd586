// Bodies of the file-system, text-file and container functions.  Each is
// registered wrapped in its frame (see QMFrame.h).
#ifndef QM_FUNCTIONS_FILES_H
#define QM_FUNCTIONS_FILES_H

#include <fmx/FMWrapper.h>

// File system: create, delete, test, measure, date, move, copy and list.
fmx::errcode QM_FolderCreate(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_FileDelete(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_FileExists(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_FileSize(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_FileModificationTimestamp(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                          fmx::Data& result);
fmx::errcode QM_FileMove(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_FileCopy(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters, fmx::Data& result);
fmx::errcode QM_FileListFolder(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                               fmx::Data& result);

// Text files: read, write, count, replace and strip.
fmx::errcode QM_FileReadText(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                             fmx::Data& result);
fmx::errcode QM_FileWriteText(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                              fmx::Data& result);
fmx::errcode QM_XMLStripInvalidCharacters(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                          fmx::Data& result);
fmx::errcode QM_FilePatternCount(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                 fmx::Data& result);
fmx::errcode QM_FileReplaceText(short funcId, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                                fmx::Data& result);

#endif  // QM_FUNCTIONS_FILES_H
