#pragma once
// A 3D-mouse reader without a mouse: the test plugs and unplugs it (its path leaves the present
// HID paths), sets its state, makes a read fail, and counts the enumerations.
#include "controllers/spacemouse_reader.h"

#include <memory>

class FakeSpacemouseReader : public SpacemouseReader {
public:
    struct State {
        bool plugged = true;
        bool read_fails = false;
        bool open = false;
        SpacemouseState latest;
        int enumerations = 0;
        int opens = 0;
        std::string path = "/dev/hidraw7";
    };
    explicit FakeSpacemouseReader(std::shared_ptr<State> state = std::make_shared<State>()) : state_(std::move(state)) {}

    bool open() override
    {
        ++state_->opens;
        state_->open = state_->plugged;
        return state_->open;
    }
    std::string path() const override { return state_->open ? state_->path : std::string(); }
    std::optional<SpacemouseState> read() override
    {
        if (!state_->open || state_->read_fails)
            return std::nullopt;
        return state_->latest;
    }
    void close() override { state_->open = false; }
    std::set<std::string> present_paths() override
    {
        ++state_->enumerations;
        if (!state_->plugged)
            return {"/dev/hidraw0"};
        return {"/dev/hidraw0", state_->path};
    }
    const std::shared_ptr<State> &state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};
