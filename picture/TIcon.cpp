/*
 * Implements an icon graphic that reports 0 x 0, refuses every load with an error and draws
 * nothing.
 */
#include "TIcon.h"

#include "Errors.h"
#include "FileIO.h"

namespace tamvid {

// Placeholder until the icon codec lands.
struct TIcon::Shared {
    FileBytes bytes;
};

TIcon::TIcon() : m_shared(std::make_shared<Shared>()) {}
TIcon::TIcon(const TIcon &other) = default;
TIcon::~TIcon() = default;
int TIcon::width() const { return 0; }
int TIcon::height() const { return 0; }
// The copy constructor copies only the shared pointer, so the clone and this icon refer to one
// Shared.
std::unique_ptr<TGraphic> TIcon::clone() const { return std::make_unique<TIcon>(*this); }
void TIcon::loadFromBytes(FileBytes) { raise(errtext::kIconNotValid); }
void TIcon::saveTo(ByteSink &sink, const std::string &) const
{
    sink.write(m_shared->bytes.view().data(), m_shared->bytes.size());
}
void TIcon::drawOnto(TBitmap &, int, int) const {}

} // namespace tamvid
