/*
 * POSIX filesystem queries and changes: each path is first passed through check_no_nul, then
 * through the matching system call, and a failure becomes errno text. meta_of turns a stat record
 * into FileMeta for both file_meta and the listing. list_dir opens a DIR and gives it to
 * PosixListing, which owns it, yields entries joined to the root and remembers the last name so
 * that entry_meta can stat it relative to the open directory. create_dirs walks the normalized
 * path and makes each missing folder with the private mode.
 */
#ifdef _WIN32
#error "posix implementation"
#endif
#include "platform/fs.h"

#include "platform/os_error.h"
#include "platform/posix/private_mode.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

FileMeta meta_of(const struct stat& st)
{
    FileMeta meta;
    meta.is_dir = S_ISDIR(st.st_mode);
    meta.is_regular_file = S_ISREG(st.st_mode);
    meta.is_name_surrogate = S_ISLNK(st.st_mode);
    // A negative st_size is reported as 0. A symbolic link is only seen here when the caller used
    // lstat or AT_SYMLINK_NOFOLLOW.
    meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return meta;
}

class PosixListing final : public DirListing {
public:
    PosixListing(DIR* dir, fs::path root) : m_dir(dir), m_root(std::move(root)) {}
    ~PosixListing() override { ::closedir(m_dir); }

    std::optional<core::Result<fs::path>> next() override
    {
        if (m_done)
            return std::nullopt;
        for (;;) {
            // Cleared so that a null readdir can be told apart: the end of the listing leaves
            // errno at 0, while an error sets it.
            errno = 0;
            const dirent* entry = ::readdir(m_dir);
            if (!entry) {
                // readdir does not recover from an error: report it once and end.
                m_done = true;
                if (errno != 0)
                    return core::Result<fs::path>(core::fail(last_os_error_text()));
                return std::nullopt;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Kept for entry_meta, which therefore describes the entry that next returned last,
            // whatever path it is given.
            m_last_name = name;
            return core::Result<fs::path>(m_root / fs::path(m_last_name));
        }
    }

    core::Result<FileMeta> entry_meta(const fs::path& entry) override
    {
        // Before next has returned any entry, the given path is looked up with lstat instead.
        if (m_last_name.empty())
            return file_meta(entry, FollowLinks::no);
        struct stat st {};
        // Relative to the open directory and without following links, so the root path is not
        // resolved again.
        if (::fstatat(::dirfd(m_dir), m_last_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return core::fail(last_os_error_text());
        return meta_of(st);
    }

private:
    DIR* m_dir;
    fs::path m_root;
    std::string m_last_name;
    bool m_done = false;
};

} // namespace

core::Result<void> check_no_nul(const fs::path& path)
{
    // A NUL fails as ENOENT, since no file can have such a name.
    if (path.native().find('\0') != std::string::npos)
        return core::fail(os_error_text(ENOENT));
    return core::ok();
}

core::Result<FileMeta> file_meta(const fs::path& path, FollowLinks follow)
{
    VANO_TRY(check_no_nul(path));
    struct stat st {};
    const int rc = follow == FollowLinks::yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
        return core::fail(last_os_error_text());
    return meta_of(st);
}

bool is_missing(const fs::path& path)
{
    if (!check_no_nul(path))
        return true;
    struct stat st {};
    // Only ENOENT and ENOTDIR count as missing: "/a/f/x" with f a regular file gives ENOTDIR and
    // so is missing, while a permission error is not.
    return ::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

core::Result<std::unique_ptr<DirListing>> list_dir(const fs::path& dir)
{
    VANO_TRY(check_no_nul(dir));
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return core::fail(last_os_error_text());
    return std::unique_ptr<DirListing>(std::make_unique<PosixListing>(d, dir));
}

core::Result<void> create_dirs(const fs::path& dir)
{
    VANO_TRY(check_no_nul(dir));
    // Each missing folder on the way is made private; existing ones are left as they are.
    fs::path at;
    // For "/home/u/./b/" the parts are "/", "home", "u", "b" and an empty one; the root and the
    // empty part are skipped, and any leading ".." of a relative path is passed over.
    for (const auto& part : dir.lexically_normal()) {
        at /= part;
        if (part.empty() || part == at.root_path() || part == "." || part == "..")
            continue;
        if (::mkdir(at.c_str(), posix::private_dir_mode) == 0)
            continue;
        const int err = errno;
        struct stat st {};
        // stat follows links, so a link to a folder counts as an existing folder; an existing
        // non-folder fails as ENOTDIR.
        if (err == EEXIST && ::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return core::fail(os_error_text(err == EEXIST ? ENOTDIR : err));
    }
    return core::ok();
}

core::Result<void> rename_replace(const fs::path& from, const fs::path& to)
{
    VANO_TRY(check_no_nul(from));
    VANO_TRY(check_no_nul(to));
    // rename replaces an existing target in one step, but fails with EXDEV across filesystems.
    if (::rename(from.c_str(), to.c_str()) != 0)
        return core::fail(last_os_error_text());
    return core::ok();
}

core::Result<void> remove_file(const fs::path& path)
{
    VANO_TRY(check_no_nul(path));
    if (::unlink(path.c_str()) != 0)
        return core::fail(last_os_error_text());
    return core::ok();
}

core::Result<void> copy_file(const fs::path& from, const fs::path& to)
{
    VANO_TRY(check_no_nul(from));
    VANO_TRY(check_no_nul(to));
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return core::fail(os_error_text(ec));
    return core::ok();
}

core::Result<fs::path> current_exe_path()
{
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running program, so this fails where /proc is
    // absent.
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return core::fail(os_error_text(ec));
    return p;
}

} // namespace platform
