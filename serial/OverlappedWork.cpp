/*
 * Waits on the pending records' events first and closes events only in a second pass, so a failed
 * wait leaves them all open.
 */
#include "serial/OverlappedWork.h"

#include "platform/Sync.h"

using namespace platform;

bool SettleRecords(std::initializer_list<RecordUse> records) {
    for (const RecordUse& use : records)
        if (use.Pending &&
            WaitForSingleObject(use.Record->hEvent, CancelConfirmTimeout) != WAIT_OBJECT_0)
            return false;
    for (const RecordUse& use : records)
        if (use.Record->hEvent)
            CloseHandle(use.Record->hEvent);
    return true;
}
