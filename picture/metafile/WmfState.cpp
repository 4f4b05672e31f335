#include "picture/metafile/WmfConversion.h"

#include <algorithm>

namespace tamvid::metafile::wmf {

// The device context and the window. The converter follows the window itself, as the
// offsets and scales of later records apply to it.
void Converter::saveDc(const RecordView &, std::uint32_t)
{
    m_out.record(emr::kSaveDc, {});
    if (m_saved.size() < kMaxSaveDepth)
        m_saved.push_back(m_window);
}

void Converter::restoreDc(const RecordView &p, std::uint32_t)
{
    std::int32_t n = p.i16(0);
    if (!p.ok())
        return;
    // Absolute levels count from 1; turn them into the relative form.
    std::int32_t relative = n < 0 ? n : n - std::int32_t(m_saved.size()) - 1;
    if (relative >= 0 || -std::int64_t(relative) > std::int64_t(m_saved.size()))
        return;
    m_out.record(emr::kRestoreDc, {relative});
    m_window = m_saved[m_saved.size() + relative];
    m_saved.resize(m_saved.size() + relative);
}

// A record too short for both values leaves the origin as it was.
void Converter::setWindowOrg(const RecordView &p, std::uint32_t)
{
    const std::int32_t y = p.i16(0), x = p.i16(2);
    if (!p.ok())
        return;
    m_window.orgX = x, m_window.orgY = y;
    m_out.record(emr::kSetWindowOrgEx, {m_window.orgX, m_window.orgY});
}

void Converter::offsetWindowOrg(const RecordView &p, std::uint32_t)
{
    const std::int32_t y = p.i16(0), x = p.i16(2);
    if (!p.ok())
        return;
    m_window.orgX += x, m_window.orgY += y;
    m_out.record(emr::kSetWindowOrgEx, {m_window.orgX, m_window.orgY});
}

void Converter::setWindowExt(const RecordView &p, std::uint32_t)
{
    const std::int32_t y = p.i16(0), x = p.i16(2);
    if (!p.ok())
        return;
    m_window.extX = x, m_window.extY = y;
    m_out.record(emr::kSetWindowExtEx, {m_window.extX, m_window.extY});
}

void Converter::scaleWindowExt(const RecordView &p, std::uint32_t)
{
    std::int32_t yDen = p.i16(0), yNum = p.i16(2), xDen = p.i16(4), xNum = p.i16(6);
    if (!p.ok() || xDen == 0 || yDen == 0)
        return;
    m_window.extX = std::int32_t(std::int64_t(m_window.extX) * xNum / xDen);
    m_window.extY = std::int32_t(std::int64_t(m_window.extY) * yNum / yDen);
    m_out.record(emr::kSetWindowExtEx, {m_window.extX, m_window.extY});
}

// Attributes: a colour, a mode of 16 bits, the text's extra spacing.
void Converter::setColour(const RecordView &p, std::uint32_t type)
{
    if (p.has(0, 4))
        m_out.record(type, {p.i32(0)});
}

void Converter::setMode(const RecordView &p, std::uint32_t type)
{
    if (p.has(0, 2))
        m_out.record(type, {std::int32_t(p.u16(0))});
}

void Converter::setTextCharExtra(const RecordView &p, std::uint32_t)
{
    if (p.has(0, 2))
        m_out.record(emr::kOwnSetTextCharExtra, {p.i16(0)});
}

} // namespace tamvid::metafile::wmf
