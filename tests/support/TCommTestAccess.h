// The tests' view of TComm's private state (a friend of TComm).
#pragma once

#include "platform/TThread.h"
#include "serial/TComm.h"
#include "serial/TReadThread.h"
#include "serial/TWriteThread.h"

// Reads TComm's private members directly, changing nothing. Reader and Writer come back as plain
// pointers still owned by comm, so a test must neither delete them nor keep them beyond comm's
// hold.
struct TCommTestAccess {
    static bool SendIdle(const TComm& comm) { return comm.SendIdle.load(); }
    static platform::HWND NotifyWindow(const TComm& comm) { return comm.NotifyWindow; }
    static platform::TThread* Reader(const TComm& comm) { return comm.Reader.get(); }
    static platform::TThread* Writer(const TComm& comm) { return comm.Writer.get(); }
    static platform::HANDLE PortHandle(const TComm& comm) { return comm.PortHandle; }
};
