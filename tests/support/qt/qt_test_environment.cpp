/*
 * Gives Qt tests the same fonts, locale, scaling and per-user folders on any machine by changing
 * the process environment. The constructor makes a temporary folder, checks the pinned fonts,
 * writes a fontconfig file into the folder, and sets or removes variables. Qt and fontconfig read
 * many of these variables once, at start, so the object has to exist before the application object
 * and outlive it. The destructor deletes the folder but leaves the variables as they are.
 */
#include "tests/support/qt/qt_test_environment.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace morvane::testing {
namespace {

// The faces fonts-dejavu-core installs; fonts-dejavu-extra shares their folder, so each is named.
constexpr const char* dejaVuFolder = "/usr/share/fonts/truetype/dejavu/";
// Used twice: the constructor requires each face to exist, and the font configuration accepts just
// these files. A name added here therefore becomes a requirement too.
constexpr const char* dejaVuFaces[] = {"DejaVuSans.ttf",     "DejaVuSans-Bold.ttf",
                                       "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                                       "DejaVuSerif.ttf",    "DejaVuSerif-Bold.ttf"};

// Only the pinned faces, the generic families resolved to them, and the rendering Debian sets by
// default (grey antialiasing, slight hinting), without the machine's or the user's configuration.
std::string fontConfiguration(const std::filesystem::path& cache) {
    // In fontconfig an accept glob wins over a reject glob, so rejecting "*" below leaves exactly
    // these paths.
    std::string accepted;
    for (const char* face : dejaVuFaces)
        accepted += "<glob>" + std::string(dejaVuFolder) + face + "</glob>";
    // The "same" binding gives the preferred family the strength of the generic name it stands
    // for: a request for "serif" puts DejaVu Serif ahead of it equally strongly.
    std::string aliases;
    for (auto [generic, family] : {std::pair{"sans-serif", "DejaVu Sans"}, std::pair{"serif", "DejaVu Serif"},
                                   std::pair{"monospace", "DejaVu Sans Mono"}})
        aliases += std::string("<alias binding=\"same\"><family>") + generic + "</family><prefer><family>" +
                   family + "</family></prefer></alias>\n";
    // The three not_eq tests with qual="all" hold only if no family in the request is a generic
    // one. A request for "Arial" gains sans-serif at the end, while one that lists "monospace"
    // gains nothing. The edits with target "font" apply later, to the font already chosen.
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM "
           "\"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
           "<dir>" +
           std::string(dejaVuFolder) + "</dir>\n<cachedir>" + cache.string() +
           "</cachedir>\n"
           "<selectfont><rejectfont><glob>*</glob></rejectfont><acceptfont>" +
           accepted + "</acceptfont></selectfont>\n" + aliases +
           "<match target=\"pattern\">"
           "<test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>sans-serif</string></test>"
           "<test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>serif</string></test>"
           "<test qual=\"all\" name=\"family\" compare=\"not_eq\"><string>monospace</string></test>"
           "<edit name=\"family\" mode=\"append_last\"><string>sans-serif</string></edit></match>\n"
           "<match target=\"font\">"
           "<edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>"
           "<edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>"
           "<edit name=\"autohint\" mode=\"assign\"><bool>false</bool></edit>"
           "<edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>"
           "<edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>"
           "<edit name=\"lcdfilter\" mode=\"assign\"><const>lcddefault</const></edit></match>\n"
           "</fontconfig>\n";
}

std::filesystem::path makePrivateFolder() {
    // An empty TMPDIR counts as unset; otherwise the folder would land in the root directory.
    const char* temporary = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place, so this must be a writable string; on success it holds
    // the real folder name.
    std::string pattern =
        std::string(temporary && *temporary ? temporary : "/tmp") + "/morvane-qt-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}

std::filesystem::path subfolder(const std::filesystem::path& folder, const char* name) {
    const std::filesystem::path path = folder / name;
    std::filesystem::create_directory(path);
    // create_directory obeys the umask, typically giving 0755. Setting 0700 explicitly matters for
    // the runtime folder, whose permissions Qt checks.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// Unset, the platform theme is Qt's generic one whatever desktop the tests run on, and only the
// installed Qt's plugins and QML modules load.
constexpr const char* unsetVariables[] = {"FONTCONFIG_PATH",
                                          "FONTCONFIG_SYSROOT",
                                          "LANGUAGE",
                                          "QT_QPA_PLATFORMTHEME",
                                          "QT_STYLE_OVERRIDE",
                                          "QT_QUICK_CONTROLS_CONF",
                                          "QT_QUICK_CONTROLS_FALLBACK_STYLE",
                                          "QT_SCREEN_SCALE_FACTORS",
                                          "QT_AUTO_SCREEN_SCALE_FACTOR",
                                          "QT_SCALE_FACTOR_ROUNDING_POLICY",
                                          "QT_USE_PHYSICAL_DPI",
                                          "QT_FONT_DPI",
                                          "QT_QUICK_BACKEND",
                                          "QSG_RHI_BACKEND",
                                          "XDG_CURRENT_DESKTOP",
                                          "XDG_SESSION_DESKTOP",
                                          "DESKTOP_SESSION",
                                          "KDE_FULL_SESSION",
                                          "KDE_SESSION_VERSION",
                                          "GNOME_DESKTOP_SESSION_ID",
                                          "SNAP",
                                          "GTK_THEME",
                                          "QT_PLUGIN_PATH",
                                          "QT_QPA_PLATFORM_PLUGIN_PATH",
                                          "QML_IMPORT_PATH",
                                          "QML2_IMPORT_PATH"};

void setVariable(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

}  // namespace

QtTestEnvironment::QtTestEnvironment() : folder_(makePrivateFolder()) {
    // Checked first because fontconfig would silently substitute another face, and text would only
    // change its size and shape.
    for (const char* face : dejaVuFaces)
        if (!std::filesystem::exists(std::string(dejaVuFolder) + face))
            throw std::runtime_error(std::string("no ") + dejaVuFolder + face + " (fonts-dejavu-core)");
    const std::filesystem::path fonts = folder_ / "fonts.conf";
    std::ofstream file(fonts);
    file << fontConfiguration(subfolder(folder_, "fontconfig-cache"));
    // The stream is still open here, so the flush gets the text to the file before anyone reads
    // it. The test also catches a failed open or an earlier failed write.
    if (!file.flush()) throw std::runtime_error("cannot write " + fonts.string());
    setVariable("FONTCONFIG_FILE", fonts.string());

    // LC_ALL overrides LANG and every other LC_ variable; LANGUAGE is consulted separately, so it
    // is removed below.
    setVariable("LANG", "C.UTF-8");
    setVariable("LC_ALL", "C.UTF-8");
    // The xcb platform needs an X server; DISPLAY is left as the caller set it.
    setVariable("QT_QPA_PLATFORM", "xcb");
    setVariable("QT_QUICK_CONTROLS_STYLE", "Basic");
    setVariable("QT_SCALE_FACTOR", "1");
    setVariable("QT_ENABLE_HIGHDPI_SCALING", "0");
    setVariable("XDG_CONFIG_HOME", subfolder(folder_, "config"));
    setVariable("XDG_DATA_HOME", subfolder(folder_, "data"));
    setVariable("XDG_CACHE_HOME", subfolder(folder_, "cache"));
    setVariable("XDG_STATE_HOME", subfolder(folder_, "state"));
    setVariable("XDG_RUNTIME_DIR", subfolder(folder_, "runtime"));
    for (const char* name : unsetVariables)
        unsetenv(name);
}

QtTestEnvironment::~QtTestEnvironment() {
    // With an error code, remove_all reports a failed deletion without throwing filesystem_error,
    // which would end the process if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace morvane::testing
