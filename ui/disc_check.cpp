/*
 * Judges a disc image from its path and returns a message in the chosen language with two flags.
 * The checks go from general to specific: no path, no file, not a PSP disc, another game, then the
 * release. Each failure returns at once with both flags still false, so later checks can rely on
 * the earlier ones.
 */
#include "ui/disc_check.h"

#include <filesystem>
#include <system_error>

#include "disc/boot.h"
#include "disc/disc_image.h"
#include "ui/ui_text.h"

namespace psp {
namespace {

// An image that opens as ISO9660 and holds either of the PSP's game files.
bool is_psp_disc(DiscImage& disc, const std::string& path) {
    std::string error;
    // The reason for the failure is dropped; the caller shows one message for every image that
    // cannot be used.
    if (!disc.open(path, error)) return false;
    return disc.find("PSP_GAME/PARAM.SFO") || disc.find(kBootModuleFile);
}

}  // namespace

DiscCheck check_disc(const std::string& path, bool turkish) {
    const auto t = [turkish](const char* english, const char* turkish_text) {
        return std::string(pick(turkish, english, turkish_text));
    };
    DiscCheck check;
    std::error_code ec;
    if (path.empty()) {
        check.message = t("Choose your Tessara disc image (.iso), made from your own UMD.",
                          "Kendi UMD'nizden çıkardığınız Tessara disk görüntüsünü (.iso) seçin.");
        return check;
    }
    // With an error code the call does not throw; a path that cannot be examined is reported like
    // a missing file.
    if (!std::filesystem::exists(path, ec)) {
        check.message = t("⚠ The disc image is no longer there. Please choose it again.",
                          "⚠ Disk görüntüsü artık yerinde değil. Lütfen yeniden seçin.");
        return check;
    }
    DiscImage disc;
    if (!is_psp_disc(disc, path)) {
        check.message =
            t("⚠ This is not a PSP disc image. Compressed images (.cso) must be turned into .iso "
              "first.",
              "⚠ Bu bir PSP disk görüntüsü değil. Sıkıştırılmış (.cso) dosyalar önce .iso'ya "
              "çevrilmeli.");
        return check;
    }
    // Works on the image that is_psp_disc has left open.
    const DiscIdentity identity = identify_disc(disc);
    const std::string& id = identity.disc_id;
    if (!identity.is_the_game) {
        check.message = t("⚠ This is another game: ", "⚠ Bu başka bir oyun: ") + identity.title +
                        " (" + id + ")";
        return check;
    }
    // Set before the release is looked at: an untested release gives a warning, yet the game can
    // be started.
    check.disc_ok = true;
    check.tested_release = is_tested_release(id);
    if (check.tested_release) {
        check.message = t("✓ Tessara, European release (", "✓ Tessara, Avrupa sürümü (") + id + ")";
    } else {
        check.message = t("⚠ Tessara, another release (", "⚠ Tessara, başka bir sürüm (") + id +
                        t("). Only the European one (UCXS07310) has been tested.",
                          "). Yalnızca Avrupa sürümü (UCXS07310) denendi.");
    }
    return check;
}

}  // namespace psp
