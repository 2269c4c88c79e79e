// Arbitrary bytes as the LOAD section of an application image, replayed against the scripted
// multi-application card: every record must be refused with the loader's error, a read error
// or a card status word, never read past the section or the loader's buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "errors/Errors.h"
#include "machine/ApplicationLoader.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MultiApplicationCard.h"

namespace {

// Takes every report, so that each message is formatted.
class DiscardingSink : public machine::AppLoaderMessage {
public:
    void Command(const std::string&) override {}
    void SourcePosition(uint32_t, uint32_t, uint32_t) override {}
    void Message(const std::string&) override {}
    void CommandBytes(const uint8_t*, size_t) override {}
    void ResponseBytes(const uint8_t*, size_t) override {}
    void Error(const std::string&) override {}
};

// One image file per process, in a folder of its own that is removed at exit.
const std::string& ImagePath() {
    static testsupport::TempFolder folder("load-fuzz");
    static const std::string path = folder / "app.img";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    using namespace testsupport;
    // The first byte chooses the image kind: debug images carry source positions.
    const bool debug = size > 0 && (data[0] & 1);
    WriteFile(ImagePath(), File(debug ? "VQDF" : "VQIF",
                                {Vers(), Vmtp({6, 1}), Section("LOAD", Bytes(data, data + size))}));
    machine::ApplicationLoader loader;
    loader.EnterReader(201, std::make_unique<MultiApplicationCard>());
    loader.readerNumber = 201;
    loader.allowKeyFilesOutsideImage = 0;
    DiscardingSink sink;
    try {
        loader.ResetCard();
        loader.LoadApplicationFile(ImagePath(), &sink);
    } catch (const cardcomm::CommsException&) {
    } catch (const cardcomm::FileException&) {
    }
    return 0;
}
