#pragma once
// The display-list recorder: a file holding the GE's state and video memory at its start, then
// every run of a list, every guest function the runs called, and every byte of guest memory the
// runs read (list words, vertices, indices, textures, palettes, transfer sources, the frame and
// depth buffers a draw writes over) as it was when read, where it differs from what a replay
// holds at that point. Replaying the file into a fresh GE with the same renderer gives the same
// primitives and pictures without the guest.
//
// The file: "TSGEREC1", the state block, then records of a one-byte tag:
//   'M' address, size, bytes   guest memory as the run read it
//   'R' list                   a run starts (the list's fields and its callback entry)
//   'C' address, a0, a1        a signal or finish function is called
//   'E'                        that function returned
// Numbers are little-endian 32-bit words.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "gpu/ge.h"

namespace psp {

class GeRecorder final : public GeObserver {
  public:
    GeRecorder();
    ~GeRecorder() override;
    GeRecorder(const GeRecorder&) = delete;
    GeRecorder& operator=(const GeRecorder&) = delete;

    // Creates `path` and starts recording `ge`; false with a reason when the file cannot be made.
    bool start(Ge& ge, const std::filesystem::path& path, std::string& error);
    // Detaches from the GE and completes the file; false when a write failed at any point.
    bool stop();

    void run_starts(const Ge& ge, const GeList& list) override;
    void guest_call_starts(uint32_t address, uint32_t a0, uint32_t a1) override;
    void guest_call_ends() override;
    void draw_starts(const Ge& ge) override;
    void draw_ends(const Ge& ge) override;
    void memory_changed(uint32_t address, uint32_t size) override;

  private:
    struct Shadow;
    // Writes the differing parts of [address, address + size) and takes them into the shadow.
    void note(uint32_t address, uint64_t size);
    // Takes the range into the shadow without writing it: the replay's GE wrote it too.
    void absorb(uint32_t address, uint64_t size);
    void put_words(std::span<const uint32_t> words);
    void put_bytes(const void* data, size_t size);

    Ge* ge_ = nullptr;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::unique_ptr<Shadow> shadow_;
};

// Replays a recording into `ge`, which should be fresh: sets the recorded state, clears guest
// memory, then writes memory and runs the lists as the recording says. Signal and finish
// functions are not run; what they did is in the recording. False with a reason for a file that
// is not a recording, is damaged, or that the replay does not follow.
bool replay_ge_recording(std::span<const uint8_t> recording, Ge& ge, std::string& error);
bool replay_ge_recording_file(const std::filesystem::path& path, Ge& ge, std::string& error);

}  // namespace psp
