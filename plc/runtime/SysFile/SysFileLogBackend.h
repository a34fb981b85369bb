#pragma once
// Instances of the file class (0x104): the file interface and the log-file backend.
#include "plc/runtime/rts_types.h"

void* sysfile_create_instance(RTS_UI32 classId, RTS_RESULT* result);
RTS_RESULT sysfile_delete_instance(void* instance);
// Detaches the backend from every logger before the file component stops.
void sysfile_log_backend_exit();
