#include "TMetafile.h"

#include "../Errors.h"
#include "../FileIO.h"

namespace tamvid {

// Placeholder until the metafile model and player land.
struct TMetafile::Model {};

TMetafile::TMetafile() : m_model(std::make_shared<Model>()) {}
TMetafile::TMetafile(const TMetafile &other) = default;
TMetafile::~TMetafile() = default;
int TMetafile::width() const { return 0; }
int TMetafile::height() const { return 0; }
std::unique_ptr<TGraphic> TMetafile::clone() const { return std::make_unique<TMetafile>(*this); }
void TMetafile::loadFromBytes(FileBytes) { raise(errtext::kMetafileNotValid); }
void TMetafile::saveTo(ByteSink &, const std::string &) const {}
void TMetafile::drawOnto(TBitmap &, int, int) const {}

} // namespace tamvid
