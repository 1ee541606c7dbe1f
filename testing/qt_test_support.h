#pragma once
// Qt event loop for tests: one QCoreApplication for the whole test program, and a helper that
// runs the loop until a condition holds.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <functional>

// Creates the application object on first use.
QCoreApplication &qt_test_app();

// Runs the event loop until pred() is true or the time-out passes; returns pred().
bool run_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// Runs the event loop for the given time.
void run_for(std::chrono::milliseconds duration);
