// Oniguruma, which the tokenizer links, also exports regcomp, regexec and
// regfree with a regex_t of its own. Whichever object the loader reaches
// first answers those names for every library in the process, so libc must
// come before it: Mesa's config reader (in every window) compiles with
// regcomp, and a sanitizer's regexec forwarded a pattern that oniguruma had
// compiled to glibc, which then waited forever.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <regex.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> loaded_objects_in_search_order() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name ? info->dlpi_name : "");
            return 0;
        },
        &names);
    return names;
}

std::ptrdiff_t position_of(std::vector<std::string> const& names, std::string_view part) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].find(part) != std::string::npos) return std::ptrdiff_t(i);
    return -1;
}

TEST(PosixRegex, TheCLibraryAnswersThePosixNamesAheadOfOniguruma) {
    auto const names = loaded_objects_in_search_order();
    auto const onig = position_of(names, "libonig.so");
    auto const libc = position_of(names, "libc.so.6");
    ASSERT_GE(onig, 0) << "the tokenizer's regex library is not loaded";
    ASSERT_GE(libc, 0);
    EXPECT_LT(libc, onig) << "libc is loaded after oniguruma";

    // Resolved as another library would resolve them, the names work as a
    // pair on one regex_t, whatever sits between (a sanitizer, say).
    using Compile = int (*)(regex_t*, char const*, int);
    using Execute = int (*)(regex_t const*, char const*, size_t, regmatch_t*, int);
    using Free = void (*)(regex_t*);
    auto compile = reinterpret_cast<Compile>(dlsym(RTLD_DEFAULT, "regcomp"));
    auto execute = reinterpret_cast<Execute>(dlsym(RTLD_DEFAULT, "regexec"));
    auto release = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "regfree"));
    ASSERT_TRUE(compile && execute && release);
    regex_t pattern;
    ASSERT_EQ(compile(&pattern, "^[0-9a-z_-]+\\.conf$", REG_EXTENDED | REG_NOSUB), 0);
    struct Case { char const* text; bool matches; } const cases[] = {
        { "00-mesa_defaults.conf", true }, { "drirc", false }, { "a.conf.bak", false } };
    for (auto const& [text, matches] : cases) EXPECT_EQ(execute(&pattern, text, 0, nullptr, 0) == 0, matches) << text;
    release(&pattern);
}

}  // namespace
