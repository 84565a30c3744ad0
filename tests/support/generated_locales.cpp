#include "support/generated_locales.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "support/test_support.h"

namespace larvo::testing {

namespace {

bool exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

GeneratedLocales make_locales() {
    // Debian's package "locales" ships the sources; libc-bin ships localedef.
    const char* sources = "/usr/share/i18n";
    for (const std::string& needed :
         {std::string(sources) + "/locales/en_US", std::string(sources) + "/locales/de_DE",
          std::string(sources) + "/charmaps/UTF-8.gz"}) {
        if (!exists(needed)) return {"", "no locale sources (" + needed + "): install 'locales'"};
    }
    if (std::system("command -v localedef >/dev/null 2>&1") != 0) {
        return {"", "no localedef on this system"};
    }
    // Kept until the test process ends, then removed with everything in it.
    static std::unique_ptr<TempDir> directory = std::make_unique<TempDir>();
    for (const char* name : {"en_US", "de_DE"}) {
        std::string target = directory->path() + "/" + name + ".UTF-8";
        std::string command =
            std::string("localedef -i ") + name + " -f UTF-8 '" + target + "' >/dev/null 2>&1";
        // localedef may warn and still write the locale: what counts is that it is there.
        int status = std::system(command.c_str());
        static_cast<void>(status);
        if (!exists(target + "/LC_TIME")) return {"", "localedef could not make " + target};
    }
    return {directory->path(), ""};
}

}  // namespace

const GeneratedLocales& generated_locales() {
    static const GeneratedLocales locales = make_locales();
    return locales;
}

}  // namespace larvo::testing
