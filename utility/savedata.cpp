/*
 * Carries out one save-data request from start to end: the mode picks an operation through a
 * table, a slot is settled where the operation needs one, and the result code is returned.
 * Choosing a slot may move an old save, then surveys the listed slots, applies fixed rules and
 * asks the host's chooser only when those rules leave it open. The chosen name goes into the
 * request, which load, save and delete then use to find the folder. A successful load or save is
 * remembered, and a later save with a slot list prefers that folder. Saving checks its guest
 * buffers before it touches the disk and replaces the files as one batch.
 */
#include "utility/savedata.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "cpu/guest_memory.h"
#include "io/device_path.h"
#include "io/io_hle.h"
#include "utility/host_dialogs.h"

namespace psp::hle {
namespace {

// The Chosen variants go through slot choice even when the block already names a save; plain Load
// and Save do so only when the name is empty.
enum class Operation {
    Load,
    LoadChosen,
    Save,
    SaveChosen,
    DeleteChosen,
    DeleteFolder,
    DeleteData,
    Sizes,
    List,
    Files,
};

// Indexed by the request's mode, so the order is fixed by the guest: mode 4 is LoadChosen, mode 11
// is List and mode 22 is Sizes.
constexpr std::array<Operation, 23> kModes = {
    Operation::Load,         Operation::Save,         Operation::Load,
    Operation::Save,         Operation::LoadChosen,   Operation::SaveChosen,
    Operation::DeleteChosen, Operation::DeleteFolder, Operation::Sizes,
    Operation::DeleteFolder, Operation::DeleteFolder, Operation::List,
    Operation::Files,        Operation::Save,         Operation::Save,
    Operation::Load,         Operation::Load,         Operation::Save,
    Operation::Save,         Operation::DeleteData,   Operation::DeleteData,
    Operation::DeleteData,   Operation::Sizes,
};

// Bounds the walk through a guest name list that has no empty entry to end it.
constexpr uint32_t kMaxListedNames = 256;
// An entry is a name of up to 19 characters and its zero byte.
constexpr uint32_t kListNameBytes = 20;
constexpr uint64_t kMaxMediaFile = 0x1000000;
constexpr const char* kDefaultSaveName = "DATA00";

// The root is kept beside the folder so that a save remembered from one memory stick is not
// preferred on another.
struct Remembered {
    std::filesystem::path root;
    std::string folder;
};

Remembered& remembered() {
    static Remembered value;
    return value;
}

void remember(const std::string& folder) {
    remembered() = {save_memstick().root(), folder};
}

bool same_name(std::string_view a, std::string_view b) {
    return to_lower_ascii(a) == to_lower_ascii(b);
}

// When it returns none, error holds the reason: a fixed text if the file could not be read,
// otherwise what the parser reported.
std::optional<SfoMap> read_param_sfo(const HostFile& folder, std::string& error) {
    const std::optional<std::vector<uint8_t>> bytes =
        read_small_file(folder, kParamSfo, kParamSfoLimit);
    SfoMap sfo;
    if (!bytes) {
        error = "cannot be read";
        return std::nullopt;
    }
    if (!parse_sfo(*bytes, sfo, error)) return std::nullopt;
    return sfo;
}

std::string date_text(int64_t seconds) {
    const std::tm time = local_time(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &time);
    return text;
}

// --- choosing a slot ---

std::vector<std::string> read_save_list(const SaveRequest& request) {
    std::vector<std::string> names;
    const uint32_t list = request.field(save_block::kSaveNameList);
    if (list == 0) return names;
    // The list ends at the first name that is empty after cleaning, so an entry made up only of
    // dropped characters ends it too.
    for (uint32_t i = 0; i < kMaxListedNames; ++i) {
        std::string name = read_clean_name(list + i * kListNameBytes, kSaveNameLength);
        if (name.empty()) break;
        names.push_back(std::move(name));
    }
    return names;
}

bool is_listed(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& listed) { return same_name(listed, name); });
}

bool holds_data(const SaveRoot& root, const std::string& folder, const std::string& file) {
    const std::optional<HostFile> dir = root.folder(folder, false);
    if (!dir) return false;
    const std::optional<FileInfo> info = file_info(*dir, file);
    return info && info->regular;
}

// A save kept under a name the game no longer lists moves into its first free listed slot.
void migrate_save(const SaveRequest& request, const std::vector<std::string>& names,
                  const SaveRoot& root) {
    // Runs only for a named save that is off the list and holds its data file. With game "GAME",
    // save "OLD" and the list "A", "B", where GAMEA is taken, GAMEOLD becomes GAMEB.
    if (request.save.empty() || is_listed(names, request.save)) return;
    const std::string old_folder = request.folder();
    if (!holds_data(root, old_folder, request.file)) return;
    for (const std::string& name : names) {
        // Anything standing under the name counts as taken, even a folder without data, so the
        // rename never aims at an occupied slot.
        if (root.has_entry(request.game + name)) continue;
        if (root.rename_folder(old_folder, request.game + name)) {
            std::printf("[savedata] %s moved to slot %s\n", old_folder.c_str(), name.c_str());
        }
        // Only the first free slot is tried; if the rename fails, the save stays where it was.
        return;
    }
}

// slots and modified run parallel to the listed names, so an index into one fits all three. newest
// and first_free are -1 when there is no such slot.
struct SlotSurvey {
    std::vector<SaveSlot> slots;
    std::vector<int64_t> modified;
    int existing = 0;
    int newest = -1;
    int first_free = -1;
};

SlotSurvey survey_slots(const SaveRequest& request, const std::vector<std::string>& names,
                        const std::optional<SaveRoot>& root) {
    SlotSurvey survey;
    for (const std::string& name : names) {
        SaveSlot slot;
        slot.name = name;
        int64_t modified = 0;
        const std::string folder = request.game + name;
        const std::optional<HostFile> dir = root ? root->folder(folder, false) : std::nullopt;
        const std::optional<FileInfo> data = dir ? file_info(*dir, request.file) : std::nullopt;
        // A slot exists only if its data file does; a folder holding just a PARAM.SFO does not
        // count.
        slot.exists = data && data->regular;
        const int index = static_cast<int>(survey.slots.size());
        if (slot.exists) {
            std::string error;
            // A missing or damaged PARAM.SFO leaves title and detail empty, yet the slot still
            // counts as existing and can be picked.
            if (const std::optional<SfoMap> sfo = read_param_sfo(*dir, error)) {
                slot.title = sfo_string(*sfo, "SAVEDATA_TITLE");
                slot.detail = sfo_string(*sfo, "SAVEDATA_DETAIL");
                slot.encrypted = is_encrypted(*sfo);
            }
            slot.date = date_text(data->modified);
            modified = data->modified;
            ++survey.existing;
            // newest always refers to an earlier slot whose time is already stored, as this slot's
            // time is pushed at the end of the pass. Of two equal times, the earlier slot wins.
            if (survey.newest < 0 || modified > survey.modified[survey.newest]) {
                survey.newest = index;
            }
        }
        // Free is stricter than not existing: a folder without its data file is neither free nor
        // an existing save. Without a save root every slot is free, so the first is taken.
        if (survey.first_free < 0 && !(root && root->has_entry(folder))) survey.first_free = index;
        survey.slots.push_back(std::move(slot));
        survey.modified.push_back(modified);
    }
    return survey;
}

// The slot that the rules pick without asking, if they pick one.
std::optional<int> decided_slot(const SaveRequest& request, const SlotSurvey& survey,
                                SaveSlotAction action) {
    switch (action) {
        case SaveSlotAction::Load:
            // With nothing to load there is nothing to ask; slot 0 is handed on so that load
            // itself reports that there is no data.
            if (survey.existing == 0) return 0;
            // With a single save, newest is that save. An encrypted one is not taken silently, as
            // load would refuse it, so the choice goes to the chooser.
            if (survey.existing == 1 && !survey.slots[survey.newest].encrypted) {
                return survey.newest;
            }
            return std::nullopt;
        // The slot last loaded or saved comes first, even if other slots are free, then the first
        // free one. The chooser is asked only when neither exists, since the pick would then
        // replace something.
        case SaveSlotAction::Save: {
            const std::string folder = remembered_save_folder();
            for (size_t i = 0; i < survey.slots.size() && !folder.empty(); ++i) {
                if (same_name(request.game + survey.slots[i].name, folder)) {
                    return static_cast<int>(i);
                }
            }
            if (survey.first_free >= 0) return survey.first_free;
            return std::nullopt;
        }
        case SaveSlotAction::Delete:
            if (survey.existing == 0) return 0;
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<int> asked_slot(const SlotSurvey& survey, SaveSlotAction action) {
    // An answer outside the list, such as -1, counts as cancelling.
    if (const SaveSlotChooser& chooser = save_slot_chooser()) {
        const int answer = chooser(survey.slots, action);
        if (answer < 0 || answer >= static_cast<int>(survey.slots.size())) return std::nullopt;
        return answer;
    }
    // Without a chooser a load takes the newest save, which exists here because decided_slot has
    // already settled the case of no saves. Save and delete cancel instead of picking a slot to
    // overwrite or remove.
    if (action == SaveSlotAction::Load) return survey.newest;
    return std::nullopt;
}

// False when the user cancelled; otherwise the request names the slot to use.
bool choose_slot(SaveRequest& request, SaveSlotAction action) {
    const std::vector<std::string> names = read_save_list(request);
    // Without a list the request keeps its own name. Only a save gets a default; a load or delete
    // with an empty name goes on and is refused by the operation.
    if (names.empty()) {
        if (action == SaveSlotAction::Save && request.save.empty()) request.save = kDefaultSaveName;
        return true;
    }
    const std::optional<SaveRoot> root = SaveRoot::open(save_memstick(), false);
    // Must come before the survey, so that a moved save is counted in its new slot and not seen as
    // a free one.
    if (root) migrate_save(request, names, *root);
    const SlotSurvey survey = survey_slots(request, names, root);
    std::optional<int> picked = decided_slot(request, survey, action);
    if (!picked) picked = asked_slot(survey, action);
    if (!picked) return false;
    request.save = names[static_cast<size_t>(*picked)];
    // Tells the game which slot was used. The extra byte makes room for the zero, so a name of 19
    // characters is not cut.
    write_field_text(request.block + save_block::kSaveName, request.save, kSaveNameLength + 1);
    return true;
}

// --- load ---

void read_media_files(const SaveRequest& request, const HostFile& folder) {
    // Descriptors without a buffer are skipped and keep their old size field. For the others the
    // size becomes the number of bytes read: 0 if the file is missing or the read fails, and at
    // most the buffer size if the file is longer.
    for (const MediaFile& media : kMediaFiles) {
        const uint32_t buffer = request.field(media.offset);
        const uint32_t buffer_size = request.field(media.offset + 4);
        if (buffer == 0 || buffer_size == 0) continue;
        uint32_t got = 0;
        if (std::optional<HostFile> file = open_regular(folder, media.name)) {
            check_guest_range(buffer, buffer_size);
            const int64_t n = file->read(guest_pointer(buffer), buffer_size);
            got = n > 0 ? static_cast<uint32_t>(n) : 0;
        }
        request.set_field(media.offset + 8, got);
    }
}

// An older save keeps its SFO block raw in ".sfo_param.bin"; it becomes a PARAM.SFO.
void convert_sfo_param_bin(const SaveRequest& request, const HostFile& folder) {
    std::optional<HostFile> raw = open_regular(folder, kSfoParamBin);
    if (!raw) return;
    std::array<uint8_t, save_block::kSfoBlockSize> bytes{};
    const int64_t got = raw->read(bytes.data(), bytes.size());
    if (got <= 0) return;
    // Has to precede save_param_sfo, which builds the SFO from the block and not from these bytes.
    // Only the bytes read are copied, so a short file leaves the rest of the block as the game set
    // it.
    copy_to_guest(request.block + save_block::kSfoBlock, bytes.data(), static_cast<size_t>(got));
    const std::vector<uint8_t> sfo = save_param_sfo(request);
    FileBatch batch(folder);
    if (sfo.empty() || !batch.add(kParamSfo, sfo) || !batch.commit()) {
        std::printf("[savedata] %s: cannot write a PARAM.SFO\n", request.folder().c_str());
        return;
    }
    // Removed only after the commit; until then it is the sole copy of these parameters.
    remove_file(folder, kSfoParamBin);
    std::printf("[savedata] %s: converted to a PARAM.SFO\n", request.folder().c_str());
}

// Copies the data file and its side information into the guest's buffers. The SFO is examined
// first, so a damaged or encrypted save is refused before the data buffer is written.
uint32_t load(const SaveRequest& request) {
    if (request.game.empty() || request.save.empty()) return kErrorNoData;
    const std::string name = request.folder();
    const std::optional<SaveRoot> root = SaveRoot::open(save_memstick(), false);
    const std::optional<HostFile> folder = root ? root->folder(name, false) : std::nullopt;
    const std::optional<FileInfo> data = folder ? file_info(*folder, request.file) : std::nullopt;
    if (!data || !data->regular) return kErrorNoData;

    std::optional<SfoMap> sfo;
    // Asks whether anything stands under the name, so an entry that is there but cannot be read is
    // an error, while a save without a PARAM.SFO still loads.
    if (file_info(*folder, kParamSfo)) {
        std::string error;
        sfo = read_param_sfo(*folder, error);
        if (!sfo) {
            std::printf("[savedata] %s: PARAM.SFO is damaged (%s)\n", name.c_str(), error.c_str());
            return kErrorLoadFailed;
        }
        if (is_encrypted(*sfo)) {
            std::printf(
                "[savedata] %s is encrypted (made by a PSP, or by an emulator with save "
                "encryption on) and cannot be read\n",
                name.c_str());
            return kErrorLoadFailed;
        }
    }

    std::optional<HostFile> file = open_regular(*folder, request.file);
    const int64_t size = file ? file->size() : -1;
    // The block's size field has 32 bits, so a larger file could not be reported.
    if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX) return kErrorLoadFailed;
    const uint32_t buffer = request.field(save_block::kDataBuffer);
    // A file of 5000 bytes and a buffer of 4096 copy 4096 bytes, while the size field still gets
    // 5000, so the game can see that its buffer was too small. A null buffer just yields the size.
    const uint64_t n =
        std::min<uint64_t>(request.field(save_block::kDataBufferSize), static_cast<uint64_t>(size));
    if (buffer != 0 && n != 0) {
        check_guest_range(buffer, n);
        if (file->read(guest_pointer(buffer), n) != static_cast<int64_t>(n))
            return kErrorLoadFailed;
    }
    request.set_field(save_block::kDataSize, static_cast<uint32_t>(size));

    if (request.block_size >= save_block::kWithSfo) {
        if (sfo) {
            fill_sfo_block(request, *sfo);
        } else {
            convert_sfo_param_bin(request, *folder);
        }
    }
    if (request.block_size >= save_block::kWithMedia) read_media_files(request, *folder);
    // Reached only on success, so a failed load does not change which slot a later save prefers.
    remember(name);
    return 0;
}

// --- save ---

struct Bytes {
    uint32_t address = 0;
    uint64_t size = 0;
    // An empty range may have address 0, so it never asks for a guest pointer.
    std::span<const uint8_t> span() const {
        return size == 0 ? std::span<const uint8_t>() : std::span(guest_pointer(address), size);
    }
};

// The bytes to write from a buffer, when they lie inside it and inside guest memory. Bytes
// without a buffer are refused rather than saved as an empty file over the old one.
std::optional<Bytes> guest_bytes(uint32_t address, uint32_t buffer_size, uint64_t size) {
    // Zero bytes are a valid empty file and need no buffer. 300 bytes from a buffer declared as
    // 256 give none, which the callers treat as a failed save.
    if (size == 0) return Bytes{};
    if (address == 0 || size > buffer_size || !guest_range_valid(address, size)) {
        return std::nullopt;
    }
    return Bytes{address, size};
}

// Holds guest ranges and not copies, so guest memory must stay unchanged until the files are
// written.
struct SaveFiles {
    Bytes data;
    std::vector<std::pair<const char*, Bytes>> media;
};

std::optional<SaveFiles> collect_save_files(const SaveRequest& request) {
    SaveFiles files;
    const std::optional<Bytes> data = guest_bytes(request.field(save_block::kDataBuffer),
                                                  request.field(save_block::kDataBufferSize),
                                                  request.field(save_block::kDataSize));
    if (!data) return std::nullopt;
    files.data = *data;
    if (request.block_size < save_block::kWithMedia) return files;
    for (const MediaFile& media : kMediaFiles) {
        const uint32_t address = request.field(media.offset);
        const uint32_t size = request.field(media.offset + 8);
        // An absent or oversized optional file is left out and the save goes on, but one whose
        // bytes do not fit its buffer or guest memory fails the whole save below.
        if (address == 0 || size == 0 || size > kMaxMediaFile) continue;
        const std::optional<Bytes> bytes =
            guest_bytes(address, request.field(media.offset + 4), size);
        if (!bytes) return std::nullopt;
        files.media.emplace_back(media.name, *bytes);
    }
    return files;
}

// All files of the save replaced together; false (and the folder as it was) on failure.
bool write_save_files(const HostFile& folder, const SaveRequest& request, const SaveFiles& files,
                      const std::vector<uint8_t>& sfo) {
    // The first failed add stops the later ones and the commit, and the batch then removes its
    // temporaries as it goes out of scope.
    FileBatch batch(folder);
    bool staged = batch.add(request.file, files.data.span());
    if (!sfo.empty()) staged = staged && batch.add(kParamSfo, sfo);
    for (const auto& [name, bytes] : files.media) staged = staged && batch.add(name, bytes.span());
    return staged && batch.commit();
}

uint32_t save(const SaveRequest& request) {
    if (request.game.empty() || request.save.empty()) return kErrorSaveFailed;
    // Every buffer is checked before any file is touched.
    const std::optional<SaveFiles> files = collect_save_files(request);
    if (!files) return kErrorSaveFailed;
    const bool with_sfo = request.block_size >= save_block::kWithSfo;
    const std::vector<uint8_t> sfo = with_sfo ? save_param_sfo(request) : std::vector<uint8_t>();
    // With an SFO block, an empty result means that the SFO could not be built; without one, empty
    // simply means that none is written.
    if (with_sfo && sfo.empty()) return kErrorSaveFailed;

    const std::optional<SaveRoot> root = SaveRoot::open(save_memstick(), true);
    if (!root) return kErrorSaveFailed;
    // Must be asked before the folder is created, or a failed save could not tell its own new
    // folder from one that was already there.
    const bool new_folder = !root->has_entry(request.folder());
    const std::optional<HostFile> folder = root->folder(request.folder(), true);
    if (!folder) return kErrorSaveFailed;
    if (!write_save_files(*folder, request, *files, sfo)) {
        // A slot made for this save goes again; left empty it would list as a save.
        if (new_folder) root->remove_empty_folder(request.folder());
        return kErrorSaveFailed;
    }
    // Only now that the new PARAM.SFO is in place.
    if (with_sfo && file_info(*folder, kSfoParamBin)) remove_file(*folder, kSfoParamBin);
    remember(request.folder());
    return 0;
}

// --- delete ---

uint32_t delete_save(const SaveRequest& request, bool data_only) {
    // Both parts are required: with an empty save name the folder would be just the game name, and
    // removal would hit a folder that the request did not name.
    if (request.game.empty() || request.save.empty()) return kErrorDeleteFailed;
    const std::optional<SaveRoot> root = SaveRoot::open(save_memstick(), false);
    if (!root) return kErrorDeleteFailed;
    // Removes the whole folder, whereas data_only takes just the data file and leaves the
    // PARAM.SFO and media files behind.
    if (!data_only) return root->remove_folder(request.folder()) ? 0 : kErrorDeleteFailed;
    const std::optional<HostFile> folder = root->folder(request.folder(), false);
    return folder && remove_file(*folder, request.file) ? 0 : kErrorDeleteFailed;
}

// Settles the slot, then runs the operation on the updated request. Cancelling returns before the
// operation starts, though a save may already have been moved into a listed slot by then.
uint32_t with_slot(SaveRequest& request, SaveSlotAction action, bool always_ask,
                   uint32_t (*operation)(const SaveRequest&)) {
    if ((always_ask || request.save.empty()) && !choose_slot(request, action)) {
        return kSaveCancelled;
    }
    return operation(request);
}

uint32_t delete_folder(const SaveRequest& request) {
    return delete_save(request, false);
}
uint32_t delete_data(const SaveRequest& request) {
    return delete_save(request, true);
}

uint32_t run_operation(SaveRequest& request) {
    // Keeps the table lookup in range; a mode of 23 or more does nothing and returns 0.
    if (request.mode >= kModes.size()) return 0;
    switch (kModes[request.mode]) {
        case Operation::Load:
            return with_slot(request, SaveSlotAction::Load, false, load);
        case Operation::LoadChosen:
            return with_slot(request, SaveSlotAction::Load, true, load);
        case Operation::Save:
            return with_slot(request, SaveSlotAction::Save, false, save);
        case Operation::SaveChosen:
            return with_slot(request, SaveSlotAction::Save, true, save);
        case Operation::DeleteChosen:
            return with_slot(request, SaveSlotAction::Delete, true, delete_folder);
        // Works on the name in the block as it stands, without slot choice, so an empty save name
        // is an error here.
        case Operation::DeleteFolder:
            return delete_folder(request);
        case Operation::DeleteData:
            return delete_data(request);
        case Operation::Sizes:
            return query_save_sizes(request);
        case Operation::List:
            return list_saves(request);
        case Operation::Files:
            return list_save_files(request);
    }
    return 0;
}

}  // namespace

const MemstickFolder& save_memstick() {
    return file_system().memstick();
}

// localtime_r fills a struct owned by this call, not the shared static one of std::localtime.
std::tm local_time(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    return local;
}

// Compares roots on each call, so changing the memory stick hides the remembered folder without
// anyone having to clear it.
std::string remembered_save_folder() {
    const Remembered& value = remembered();
    return value.root == save_memstick().root() ? value.folder : std::string();
}

void forget_save_folder() {
    remembered() = {};
}

// The request is passed on by reference, so the log shows the slot that was chosen in the end. The
// result is returned and not stored in the block here.
uint32_t run_savedata_request(uint32_t block) {
    SaveRequest request = read_save_request(block);
    const uint32_t result = run_operation(request);
    std::printf("[savedata] mode %u (%s / %s / %s, %u bytes) -> 0x%08X\n", request.mode,
                request.game.c_str(), request.save.c_str(), request.file.c_str(),
                request.field(save_block::kDataSize), result);
    return result;
}

}  // namespace psp::hle
