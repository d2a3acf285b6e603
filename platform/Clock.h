#pragma once

namespace qrvl {

// The two clocks the controller reads. `now` is the absolute wall clock in
// seconds (sub-second resolution); every "seconds since" rule of the link, the
// quiet mode and the tools compares values of it. `steady` is monotonic and
// only stamps publications of the UI state record.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual double steady() const = 0;
};

// The process's real clocks (std::chrono system and steady clocks).
Clock& systemClock();

}  // namespace qrvl
