#pragma once
// The save-data utility's requests: each runs to its end inside sceUtilitySavedataInitStart, on
// the folders of the memory stick's save root.

#include <cstdint>
#include <ctime>
#include <string>

#include "utility/save_folder.h"
#include "utility/save_params.h"

namespace psp::hle {

// Results written to the block.
inline constexpr uint32_t kSaveCancelled = 1;
inline constexpr uint32_t kErrorSaveNoBlock = 0x80110301;
inline constexpr uint32_t kErrorLoadFailed = 0x80110306;
inline constexpr uint32_t kErrorNoData = 0x80110307;
inline constexpr uint32_t kErrorDeleteFailed = 0x80110347;
inline constexpr uint32_t kErrorSaveFailed = 0x80110385;
inline constexpr uint32_t kErrorNoSuchSave = 0x801103C7;

// The whole request of the block at `block` (not 0); its result.
uint32_t run_savedata_request(uint32_t block);
// The folder of the last load or save, which a later save prefers; empty when none or when the
// memory stick has been set since.
std::string remembered_save_folder();
void forget_save_folder();

// The queries, in savedata_queries.cpp.
uint32_t list_saves(const SaveRequest& request);
uint32_t list_save_files(const SaveRequest& request);
uint32_t query_save_sizes(const SaveRequest& request);

// A PARAM.SFO of a save folder is a few KiB; anything much larger is not one.
inline constexpr uint64_t kParamSfoLimit = 1 << 20;
std::tm local_time(int64_t seconds);
const MemstickFolder& save_memstick();

}  // namespace psp::hle
