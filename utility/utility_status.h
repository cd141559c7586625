#pragma once
// The status that every utility dialog walks through while the game drives it: InitStart makes
// it 1, reading 1 makes it 2, Update makes 2 into 3, ShutdownStart makes 2 or 3 into 4, and
// reading 4 makes it 0 again. The work itself is done inside InitStart.

#include <cstdint>

#include "cpu/cpu_context.h"
#include "kernel/hle_table.h"

namespace psp::hle {

inline constexpr uint32_t kErrorUtilityBusy = 0x80110001;

class UtilityStatus {
  public:
    // False (and no change) while an earlier request is not finished.
    bool start();
    uint32_t read();
    void update();
    void shutdown();
    uint32_t value() const { return status_; }

  private:
    uint32_t status_ = 0;
};

// The utilities, each with its own status.
enum class Utility { Savedata, MsgDialog, Osk, Netconf, GameSharing, Count };
UtilityStatus& utility_status(Utility utility);
// Every status back to 0, as at the start of a run.
void reset_utility_statuses();

// The InitStart half that all utilities share: busy → kErrorUtilityBusy; otherwise the status
// starts, `work` runs on the block and returns the result for offset 28, and the call returns 0.
void start_utility(CpuContext& c, Utility utility, uint32_t (*work)(uint32_t block));

// GetStatus, Update and ShutdownStart of one utility.
template <Utility U>
void utility_get_status(CpuContext& c) {
    result(c, utility_status(U).read());
}
template <Utility U>
void utility_update(CpuContext& c) {
    utility_status(U).update();
    result(c, 0);
}
template <Utility U>
void utility_shutdown(CpuContext& c) {
    utility_status(U).shutdown();
    result(c, 0);
}

}  // namespace psp::hle
