#include "diagnostics/diagnostic_privacy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace morvane::diagnostics {
namespace {

const std::string network = "[network address omitted]";
const std::string hardware = "[hardware address omitted]";

TEST(DiagnosticPrivacy, RedactsTheExamples) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        // IPv6 lines go whole; the lines around them close up; a final line feed stays.
        {"en0: flags=8863<UP>\n\tinet6 fe80::1%en0 prefixlen 64\n\tstatus: active\n",
         "en0: flags=8863<UP>\n\tstatus: active\n"},
        {"    inet6 fe80::1/64 scope link\n    inet6 ::1/128 scope host", ""},
        {"inet6 a\n", ""},
        {"a\ninet6 b\n", "a\n"},
        {"", ""},
        {"\n\n", "\n\n"},
        // "inet6" without a blank after it stays.
        {"inet6\tx\nlink/inet6", "inet6\tx\nlink/inet6"},
        {"\tether 0A:1B:2C:3D:4E:5F\n", "\tether " + hardware + "\n"},
        {"link/ether 0a:1b:2c:3d:4e:5f brd ff:ff:ff:ff:ff:ff", "link/ether " + hardware + " brd " + hardware},
        // Five pairs or pairs glued to a word are not hardware addresses.
        {"0a:1b:2c:3d:4e x0a:1b:2c:3d:4e:5f", "0a:1b:2c:3d:4e x0a:1b:2c:3d:4e:5f"},
        {"\tinet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255",
         "\tinet " + network + " netmask 0xffffff00 broadcast " + network},
        {"\tinet 169.254.10.20 netmask 0xffff0000 broadcast 169.254.255.255",
         "\tinet 169.254.10.20 netmask 0xffff0000 broadcast 169.254.255.255"},
        {"inet 127.0.0.1/8 scope host lo", "inet 127.0.0.1/8 scope host lo"},
        // Numbers are not validated; the kept prefixes are tested as text.
        {"version 10.15.7.1 and 169.254.300.1 and 999.1.1.1",
         "version " + network + " and 169.254.300.1 and " + network},
        {"1.2.3.4.5", network + ".5"},
        {"peer 10.0.0.2:51985, link 169.254.7.9.", "peer " + network + ":51985, link 169.254.7.9."},
        // Text around the matches keeps its non-ASCII characters.
        {"Écran « 10.1.2.3 » — ok ✓", "Écran « " + network + " » — ok ✓"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.input);
        EXPECT_EQ(DiagnosticPrivacy::redact(test.input, "/home/owner"), test.expected);
    }
}

TEST(DiagnosticPrivacy, ReplacesTheHomeFolderAsPlainText) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/owner/.local/share/Morvane", "~/.local/share/Morvane"},
        {"/home/owner2 and /home/owner", "~2 and ~"},
        {"/HOME/OWNER /home/own", "/HOME/OWNER /home/own"},
        {"/home/owner/home/owner", "~~"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(DiagnosticPrivacy::redact(input, "/home/owner"), expected);
        EXPECT_EQ(DiagnosticPrivacy::redact(input, "/home/owner/"), expected);
    }
    // A home folder of "/" would turn every separator into "~".
    EXPECT_EQ(DiagnosticPrivacy::redact("/usr/sbin/ip", "/"), "/usr/sbin/ip");
    EXPECT_EQ(DiagnosticPrivacy::redact("/usr/sbin/ip", ""), "/usr/sbin/ip");
}

class ScopedHome {
  public:
    explicit ScopedHome(const char* value) {
        if (const char* home = std::getenv("HOME")) saved_ = home;
        setenv("HOME", value, 1);
    }
    ~ScopedHome() {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }

  private:
    std::optional<std::string> saved_;
};

TEST(DiagnosticPrivacy, AsksTheSystemForTheHomeFolderOnEveryCall) {
    const std::string text = "/tmp/first/x /tmp/second/y";
    {
        ScopedHome home("/tmp/first");
        EXPECT_EQ(DiagnosticPrivacy::redact(text), "~/x /tmp/second/y");
    }
    {
        ScopedHome home("/tmp/second");
        EXPECT_EQ(DiagnosticPrivacy::redact(text), "/tmp/first/x ~/y");
    }
}

}  // namespace
}  // namespace morvane::diagnostics
