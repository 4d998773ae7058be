/*
 * Implements LimitedFile by passing each call to the platform file and wrapping any failure text
 * as a ZipError of kind io. Only write checks the cap, using the file's current position before
 * anything is written, so a refused write leaves the file as it was.
 */
#include "zipper/limited_file.h"

#include <limits>

namespace zipper {

namespace {

ZipError io_error(std::string text) { return {ZipError::Kind::io, std::move(text)}; }

} // namespace

ZipResult<std::size_t> LimitedFile::write(const char* data, std::size_t size)
{
    auto offset = m_out_file.position();
    if (!offset)
        return std::unexpected(io_error(std::move(offset.error())));
    // Clamps the end to the largest value when offset plus size would wrap, so the sum cannot slip
    // under the cap. With the cap at 524,288,000 and offset 524,287,990, a size of 10 passes and a
    // size of 11 fails.
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - *offset;
    const std::uint64_t end = size > room ? std::numeric_limits<std::uint64_t>::max() : *offset + size;
    if (end > m_limit)
        return std::unexpected(ZipError{ZipError::Kind::file_too_large, std::string(zip_limit_marker)});
    auto put = m_out_file.write(data, size);
    if (!put)
        return std::unexpected(io_error(std::move(put.error())));
    return *put;
}

ZipResult<std::uint64_t> LimitedFile::seek(std::uint64_t offset)
{
    auto at = m_out_file.seek(offset);
    if (!at)
        return std::unexpected(io_error(std::move(at.error())));
    return *at;
}

ZipResult<void> LimitedFile::close()
{
    if (auto closed = m_out_file.close(); !closed)
        return std::unexpected(io_error(std::move(closed.error())));
    return {};
}

ZipResult<std::uint64_t> LimitedFile::position()
{
    auto at = m_out_file.position();
    if (!at)
        return std::unexpected(io_error(std::move(at.error())));
    return *at;
}

} // namespace zipper
