#pragma once

namespace qrvl {

// What the slots, switching, seeking, loops and the publisher use of a loaded
// audio file. The file player implements it; its audio thread reads the
// playing flag and the loop with atomic loads, so every setter here is a
// single atomic store and may be called on the main thread at any time.
class FileSource {
public:
    virtual ~FileSource() = default;

    // The file was decoded and can play; a slot whose player is not loaded
    // behaves as a slot without a file.
    virtual bool loaded() const = 0;
    // Play position and length in seconds.
    virtual double position() const = 0;
    virtual double duration() const = 0;
    // Moves the play position, clamped to 0 .. duration; the audio thread
    // picks it up at its next cycle.
    virtual void seek(double seconds) = 0;

    virtual bool playing() const = 0;
    virtual void setPlaying(bool play) = 0;

    // The sample-exact loop the render procedure carries out; a loop whose
    // end is not after its start is ignored there.
    virtual bool loopOn() const = 0;
    virtual double loopA() const = 0;
    virtual double loopB() const = 0;
    virtual void setLoop(bool on, double from, double to) = 0;
};

}  // namespace qrvl
