#pragma once
// The counted flash save. A board stores its settings on SAVE [0] and counts its saves in the SAVE
// packet, so a save is proven only by that counter rising. One round reads the counter, sends
// SAVE [0], gives the board a moment, then reads the counter again.
//
// Every save of the station that checks the counter runs this one routine (the verified factory
// save of a device, the configuration upload, the editor and the factory tools); they differ only
// in how patient each read is and how many rounds they try, which they pass in. The board's mode
// is the caller's business: boards save only in FACTORY.
#include "HC_Core/async_tools.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class Device;

struct CountedSave {
    // Whole rounds; a round without a read-back, or with the counter unmoved, is tried again. A
    // counter that does not come before the save ends the save at once.
    int tries = 1;
    double counter_timeout = 0.15;
    int counter_attempts = 3;
    // The board's time to store its settings before the counter is read again.
    std::chrono::duration<double> settle{0.01};
    double readback_timeout = 0.3;
    int readback_attempts = 5;
    // Requests and the SAVE go out even while sending is held (for a tool that holds it itself).
    bool override = false;
};

enum class SaveOutcome {
    Saved,           // the counter rose
    NoConnection,    // the device has no connection
    NoCounter,       // the counter before the save did not come
    NotSent,         // SAVE [0] could not be sent
    NoReadBack,      // the last round got no counter after the save
    CounterNotMoved, // the last round read the counter back unchanged (or lower)
    Cancelled,       // the caller's token, or the device went
};

struct CountedSaveResult {
    SaveOutcome outcome = SaveOutcome::Cancelled;
    // The counter before and after the save in the last round (none where it did not come).
    std::optional<double> before;
    std::optional<double> after;
    // Rounds begun.
    int rounds = 0;
    bool saved() const { return outcome == SaveOutcome::Saved; }
};

// Runs the save on the device's connection with the device's clock. `cancel` ends it at its next
// wait; the device may go meanwhile (Cancelled).
QCoro::Task<CountedSaveResult> counted_save(Device &device, CountedSave how, hc::CancellationToken cancel = {});
