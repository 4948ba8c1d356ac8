// The one receiver of native error codes: WkLoggerCallback, ErrorCallbackHolder and
// errorLoggerSetSink, declared in the public <mivora/native/error_log.h> with their rules.
// WkErrorCode::Report() (WkErrorCode.h) is what calls the receiver.
#pragma once

#include <mivora/native/error_log.h>
