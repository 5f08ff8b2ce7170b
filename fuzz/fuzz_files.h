// A private folder of real files for the targets whose input names other
// files (an IFO beside its VOBs, an MZL list beside its recordings). The
// library resolves those names relative to the list or IFO, so each input is
// run with the folder as the working directory, and the previous directory is
// restored afterwards (libFuzzer's own paths must not move).
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_host.h"

namespace fuzz {

class scratch_folder {
public:
    scratch_folder() {
        char pattern[] = "/tmp/mpgdmux-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr, "cannot create a scratch folder");
        path_ = pattern;
    }
    ~scratch_folder() {
        for (const std::string& name : names_) std::remove((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    // Copies a file into the folder under a new name; false when the source is missing.
    bool copy_in(const std::string& from, const std::string& name) {
        FILE* in = std::fopen(from.c_str(), "rb");
        if (!in) return false;
        std::vector<char> bytes;
        char block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + n);
        std::fclose(in);
        write(name, bytes.data(), bytes.size());
        return true;
    }

    void write(const std::string& name, const void* data, size_t size) {
        std::string full = path_ + "/" + name;
        FILE* out = std::fopen(full.c_str(), "wb");
        FUZZ_CHECK(out != nullptr, "cannot write into the scratch folder");
        if (size) FUZZ_CHECK(std::fwrite(data, 1, size, out) == size, "short write into the scratch folder");
        std::fclose(out);
        for (const std::string& known : names_)
            if (known == name) return;
        names_.push_back(name);
    }

    // Names of things that are not regular files (a FIFO nobody writes to, a
    // folder, a link to a device), for inputs that name them.
    void make_fifo(const std::string& name) {
        FUZZ_CHECK(mkfifo((path_ + "/" + name).c_str(), 0600) == 0, "cannot make a FIFO in the scratch folder");
        names_.push_back(name);
    }
    void make_folder(const std::string& name) {
        FUZZ_CHECK(mkdir((path_ + "/" + name).c_str(), 0700) == 0, "cannot make a folder in the scratch folder");
        names_.push_back(name);
    }
    void make_link(const std::string& name, const std::string& target) {
        const std::string full = path_ + "/" + name;
        FUZZ_CHECK(symlink(target.c_str(), full.c_str()) == 0, "cannot make a link in the scratch folder");
        names_.push_back(name);
    }

    // Runs fn with the folder as the working directory.
    template <typename Fn>
    void run_inside(Fn fn) {
        int back = open(".", O_RDONLY | O_DIRECTORY);
        FUZZ_CHECK(back >= 0, "cannot remember the working directory");
        FUZZ_CHECK(chdir(path_.c_str()) == 0, "cannot enter the scratch folder");
        fn();
        FUZZ_CHECK(fchdir(back) == 0, "cannot return to the working directory");
        close(back);
    }

private:
    std::string path_;
    std::vector<std::string> names_;
};

}  // namespace fuzz
