// Bodies of the mail functions: the thread's SMTP session, its pending
// attachments and the send.  Each is registered wrapped in its frame (see
// QMFrame.h).
#ifndef QM_MAIL_FUNCTIONS_H
#define QM_MAIL_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_SMTPServer;
QMExternalFunction QM_SMTPAddAttachment;
QMExternalFunction QM_SMTPSend;

#endif  // QM_MAIL_FUNCTIONS_H
