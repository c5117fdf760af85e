// A run that its host cancels (talvo_set_cancel). The host's check is asked
// only on the thread that called the entry, between pieces of work and while
// that thread waits; once it has said stop, the workers see it too and leave
// their pieces at the next replicate. Internal to the library.
#ifndef TALVO_SUPPORT_CANCEL_H
#define TALVO_SUPPORT_CANCEL_H

#include "include/talvo.h"
#include "support/sink.h"

namespace talvo {

// Thrown for a cancelled run: an orderly stop with TALVO_STATUS_CANCELLED,
// which a marker sequence does not complete the markers before it for.
struct Cancelled : Stop {};

// A run begins: nothing cancelled.
void begin_cancellable_run();

// On the caller's thread: asks the host's check (at most every few
// milliseconds; false without a check) and, the first time it says stop,
// emits the message and marks the run cancelled. True once the run is.
bool cancel_asked();

// Throws Cancelled (the message was emitted by cancel_asked).
[[noreturn]] void stop_cancelled();

// On the caller's thread: stops the run when the host asks it to.
inline void poll_cancel() {
  if (cancel_asked()) stop_cancelled();
}

// On any thread: stops the piece of work once the run is cancelled.
void leave_if_cancelled();

}  // namespace talvo

#endif
