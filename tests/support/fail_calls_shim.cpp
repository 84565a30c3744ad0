// A preloaded library that makes chosen system calls fail on chosen files, so that tests can
// show what larvo does when one particular open, rename, unlink or seek fails, without a race.
//
// LARVO_FAIL holds rules separated by ",", each "CALL NAME COUNT ERRNO [SKIP]": after SKIP such
// calls (none when not given) have gone through, the next COUNT calls of
// CALL (open, rename, unlink, lseek, read, pread, write) on a file whose last path component is
// NAME (or begins with it, when NAME ends in "*") fail with ERRNO. rename matches its target;
// lseek, read, pread and write match the file their handle is open on. Every other call goes
// through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int MAX_RULES = 8;

struct Rule {
    char call[16];
    char name[256];
    std::atomic<int> skip;
    std::atomic<int> left;
    int error;
};

Rule rules[MAX_RULES];
int rule_count = -1;

void read_rules() {
    rule_count = 0;
    const char* text = getenv("LARVO_FAIL");
    if (text == nullptr) return;
    char copy[2048];
    snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    for (char* item = strtok_r(copy, ",", &save); item != nullptr && rule_count < MAX_RULES;
         item = strtok_r(nullptr, ",", &save)) {
        Rule& rule = rules[rule_count];
        int left = 0;
        int skip = 0;
        if (sscanf(item, "%15s %255s %d %d %d", rule.call, rule.name, &left, &rule.error, &skip) >=
            4) {
            rule.skip = skip;
            rule.left = left;
            ++rule_count;
        }
    }
}

const char* last_component(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

bool name_matches(const char* pattern, const char* name) {
    const size_t length = strlen(pattern);
    if (length > 0 && pattern[length - 1] == '*') return strncmp(pattern, name, length - 1) == 0;
    return strcmp(pattern, name) == 0;
}

bool has_rule_for(const char* call) {
    if (rule_count < 0) read_rules();
    for (int i = 0; i < rule_count; ++i) {
        if (strcmp(rules[i].call, call) == 0) return true;
    }
    return false;
}

// True (errno set) when this call on this file is one to fail.
bool should_fail(const char* call, const char* path) {
    if (rule_count < 0) read_rules();
    if (path == nullptr) return false;
    for (int i = 0; i < rule_count; ++i) {
        Rule& rule = rules[i];
        if (strcmp(rule.call, call) != 0 || !name_matches(rule.name, last_component(path))) {
            continue;
        }
        if (rule.skip.fetch_sub(1) > 0) continue;
        rule.skip = 0;
        if (rule.left.fetch_sub(1) > 0) {
            errno = rule.error;
            return true;
        }
        rule.left = 0;
    }
    return false;
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int open_with(const char* symbol, const char* path, int flags, va_list arguments) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(arguments, int));
    }
    if (should_fail("open", path)) return -1;
    return next<int (*)(const char*, int, ...)>(symbol)(path, flags, mode);
}

// The same for a call on a handle: the file it is open on is looked up only when a rule names
// the call, so that the reads and writes of a run cost nothing more otherwise.
bool should_fail_on_handle(const char* call, int handle) {
    if (!has_rule_for(call)) return false;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    const int saved = errno;
    const ssize_t length = readlink(link, path, sizeof path - 1);
    errno = saved;
    if (length <= 0) return false;
    path[length] = '\0';
    return should_fail(call, path);
}

off_t seek_with(const char* symbol, int handle, off_t offset, int whence) {
    if (should_fail_on_handle("lseek", handle)) return -1;
    return next<off_t (*)(int, off_t, int)>(symbol)(handle, offset, whence);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int handle = open_with("open", path, flags, arguments);
    va_end(arguments);
    return handle;
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const int handle = open_with("open64", path, flags, arguments);
    va_end(arguments);
    return handle;
}

int rename(const char* from, const char* to) {
    if (should_fail("rename", to)) return -1;
    return next<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned flags) {
    if (should_fail("rename", to)) return -1;
    return next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
        from_directory, from, to_directory, to, flags);
}

int unlink(const char* path) {
    if (should_fail("unlink", path)) return -1;
    return next<int (*)(const char*)>("unlink")(path);
}

off_t lseek(int handle, off_t offset, int whence) {
    return seek_with("lseek", handle, offset, whence);
}

off64_t lseek64(int handle, off64_t offset, int whence) {
    return seek_with("lseek64", handle, offset, whence);
}

ssize_t read(int handle, void* buffer, size_t count) {
    if (should_fail_on_handle("read", handle)) return -1;
    return next<ssize_t (*)(int, void*, size_t)>("read")(handle, buffer, count);
}

ssize_t pread(int handle, void* buffer, size_t count, off_t offset) {
    if (should_fail_on_handle("pread", handle)) return -1;
    return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(handle, buffer, count, offset);
}

ssize_t pread64(int handle, void* buffer, size_t count, off64_t offset) {
    if (should_fail_on_handle("pread", handle)) return -1;
    return next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(handle, buffer, count, offset);
}

ssize_t write(int handle, const void* buffer, size_t count) {
    if (should_fail_on_handle("write", handle)) return -1;
    return next<ssize_t (*)(int, const void*, size_t)>("write")(handle, buffer, count);
}

}  // extern "C"
