// The run's tracking record as the program sends it: at the end of a run
// (after FillTrackFields) and from the crash handler, with what the record
// says about the program and the machine.
#pragma once

#include <cstdint>

#include "report/track_send.h"

// The program's own facts: its version and file name, the system version
// and bitness, the browser version, the time zone, the locale, the temporary
// folder and the screen size last given to SetTrackScreenSize (0*0 until
// then: without a window there is no screen to ask).
TrackSendContext ProgramTrackContext();
void SetTrackScreenSize(int32_t width, int32_t height);

// TrackSend with the program's facts.
void SendTrackRecord();

// Fills the crash handler's hooks: on a crash the orchestrator writes its
// stage fields and, when its task list holds a task, the record is sent.
void InstallCrashTracking();
