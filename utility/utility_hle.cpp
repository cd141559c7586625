/*
 * Connects the guest's calls for five dialogs to one shared status machine, so each InitStart here
 * differs mainly in the work function it hands to start_utility. That function runs to its end
 * before InitStart returns. The GetStatus, Update and ShutdownStart entries are template instances
 * that just step or report the status of their own utility. register_utility clears the statuses
 * and then hands over the table that pairs names with handlers.
 */
#include "utility/utility_hle.h"

#include "kernel/hle_table.h"
#include "utility/dialogs.h"
#include "utility/savedata.h"
#include "utility/utility_status.h"

namespace psp::hle {
namespace {

// The test peeks with value() because read() would itself move a status of 1 or 4 on. With a null
// block and status 3, the call falls through and start_utility answers kErrorUtilityBusy before it
// uses the block.
void sceUtilitySavedataInitStart(CpuContext& c) {
    // Without a block there is nowhere to put a result, so the request does not start; a busy
    // utility says so first.
    if (arg(c, 0) == 0 && utility_status(Utility::Savedata).value() == 0) {
        return result(c, kErrorSaveNoBlock);
    }
    start_utility(c, Utility::Savedata, run_savedata_request);
}

void sceUtilityMsgDialogInitStart(CpuContext& c) {
    start_utility(c, Utility::MsgDialog, show_message);
}

void sceUtilityOskInitStart(CpuContext& c) {
    start_utility(c, Utility::Osk, run_keyboard);
}

void sceUtilityNetconfInitStart(CpuContext& c) {
    start_utility(c, Utility::Netconf, not_completed);
}

void sceUtilityGameSharingInitStart(CpuContext& c) {
    start_utility(c, Utility::GameSharing, not_completed);
}

constexpr HleFunction kUtilityFunctions[] = {
    {"sceUtilitySavedataInitStart", sceUtilitySavedataInitStart},
    {"sceUtilitySavedataGetStatus", utility_get_status<Utility::Savedata>},
    {"sceUtilitySavedataUpdate", utility_update<Utility::Savedata>},
    {"sceUtilitySavedataShutdownStart", utility_shutdown<Utility::Savedata>},
    {"sceUtilityMsgDialogInitStart", sceUtilityMsgDialogInitStart},
    {"sceUtilityMsgDialogGetStatus", utility_get_status<Utility::MsgDialog>},
    {"sceUtilityMsgDialogUpdate", utility_update<Utility::MsgDialog>},
    {"sceUtilityMsgDialogShutdownStart", utility_shutdown<Utility::MsgDialog>},
    {"sceUtilityOskInitStart", sceUtilityOskInitStart},
    {"sceUtilityOskGetStatus", utility_get_status<Utility::Osk>},
    {"sceUtilityOskUpdate", utility_update<Utility::Osk>},
    {"sceUtilityOskShutdownStart", utility_shutdown<Utility::Osk>},
    {"sceUtilityNetconfInitStart", sceUtilityNetconfInitStart},
    {"sceUtilityNetconfGetStatus", utility_get_status<Utility::Netconf>},
    {"sceUtilityNetconfUpdate", utility_update<Utility::Netconf>},
    {"sceUtilityNetconfShutdownStart", utility_shutdown<Utility::Netconf>},
    {"sceUtilityGameSharingInitStart", sceUtilityGameSharingInitStart},
    {"sceUtilityGameSharingGetStatus", utility_get_status<Utility::GameSharing>},
    {"sceUtilityGameSharingUpdate", utility_update<Utility::GameSharing>},
    {"sceUtilityGameSharingShutdownStart", utility_shutdown<Utility::GameSharing>},
};
// Five utilities with four calls each give 20 rows, so a dropped or extra row stops the build.
static_assert(std::size(kUtilityFunctions) == 20);

}  // namespace

void register_utility() {
    // The statuses are static and outlast a run: one left at 3 would make the next InitStart busy.
    reset_utility_statuses();
    register_table(kUtilityFunctions);
}

}  // namespace psp::hle
