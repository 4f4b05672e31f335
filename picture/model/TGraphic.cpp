#include "picture/model/TGraphic.h"

#include "base/AtomicFileWriter.h"

namespace tamvid {

void TGraphic::loadFromFile(const std::string &fileName)
{
    loadFromBytes(readWholeFile(fileName));
}

void TGraphic::saveToFile(const std::string &fileName) const
{
    AtomicFileWriter writer(fileName);
    saveTo(writer, fileName);
    writer.commit();
}

} // namespace tamvid
