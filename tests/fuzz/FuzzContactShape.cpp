// fuzz-contact-shape: whole 2060-byte records make inputs large and mutations slow, so here a few bytes
// describe each contact. The names come from a tiny alphabet, so equal keys, keys equal once folded and
// keys that differ only past the first eight bytes are common; the records are laid out as a file and
// loaded, and the index is checked against inserting them one by one (see BookOracle.h).
//
// Each contact: a header byte
//   bits 0-1  length of the last name (0 to 3 characters)
//   bits 2-3  length of the first name (0 to 3 characters)
//   bits 4-5  0: position 0, 1: position as a save writes it, 2: position -1 (deleted),
//             3: both names " " (deleted)
//   bit  6    the last name starts with an 8-byte stem
//   bit  7    the first name starts with an 8-byte stem
// then the characters of the last name and then the first name, two to a byte (low half first), each
// half picking one of eight characters.
#include "BookOracle.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace telvara;

// '_' sorts between 'Z' and 'a', so folding changes its order against letters; 0xE9 is not folded; a NUL
// inside a name must not be confused with the end of a short key.
constexpr char kAlphabet[8] = {'a', 'A', 'b', 'B', ' ', '\xE9', '\0', '_'};
constexpr char kStem[] = "mMmMmMmM";
constexpr size_t kMaxContacts = 2000;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool AtEnd() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    char Character() {
        if (!half_) current_ = Byte();
        const int code = half_ ? current_ >> 4 : current_ & 0x0F;
        half_ = !half_;
        return kAlphabet[code & 7];
    }
    void EndContact() { half_ = false; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    uint8_t current_ = 0;
    bool half_ = false;
};

void ReadName(Input& in, int length, bool stem, ShortText& out) {
    char text[16];
    int n = 0;
    if (stem)
        for (int i = 0; i < 8; ++i) text[n++] = kStem[i];
    for (int i = 0; i < length; ++i) text[n++] = in.Character();
    out.Set(text, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    std::vector<TContactRecord> file;
    while (!in.AtEnd() && file.size() < kMaxContacts) {
        const uint8_t header = in.Byte();
        TContactRecord rec{};
        ReadName(in, header & 3, (header & 0x40) != 0, rec.field[kLastName]);
        ReadName(in, (header >> 2) & 3, (header & 0x80) != 0, rec.field[kFirstName]);
        in.EndContact();
        for (int f = kAddress1; f < kFieldCount; ++f) rec.field[f].Set("", 0);
        switch ((header >> 4) & 3) {
        case 0:
            rec.position = 0;
            break;
        case 1:
            rec.position = int32_t(file.size() + 1);
            break;
        case 2:
            rec.position = -1;
            break;
        default:
            rec.field[kLastName].Set(" ", 1);
            rec.field[kFirstName].Set(" ", 1);
            rec.position = 7;
            break;
        }
        file.push_back(rec);
    }
    telvara::fuzz::CheckLoad(reinterpret_cast<const char*>(file.data()), file.size() * kRecordSize);
    return 0;
}
