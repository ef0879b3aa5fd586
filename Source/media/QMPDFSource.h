// The bytes of a PDF as PoDoFo reads them, held in memory for as long as the document lives
// (PoDoFo parses objects when they are first used).  Every character the parser takes passes
// through this device, which refuses to go on once the parse has used more stack than any sound
// document needs: PoDoFo reads nested dictionaries by recursing once per level, without a bound.
#ifndef QM_PDF_SOURCE_H
#define QM_PDF_SOURCE_H

#include <podofo/podofo.h>

#include <cstddef>
#include <ios>
#include <vector>

// The stack a parse may use below the point where its document was opened: far beyond what
// hundreds of nested levels need, far below the plug-in's deep stacks.
constexpr std::size_t kPDFParseStackBytes = std::size_t(1) << 20;

// Set on this thread when a parse went too deep: PoDoFo catches some of its errors and goes on
// without the object, so the call that opened the document checks it at its end.
extern thread_local bool g_pdf_nested_too_deeply;

class QMPDFSource : public PoDoFo::PdfInputDevice {
   public:
    explicit QMPDFSource(std::vector<char>&& bytes);

    std::streamoff Tell() const override;
    int GetChar() const override;
    int Look() const override;
    void Seek(std::streamoff offset, std::ios_base::seekdir direction = std::ios_base::beg) override;
    std::streamoff Read(char* buffer, std::streamsize length) override;
    bool Eof() const override;
    bool Bad() const override;
    void Clear(std::ios_base::iostate state = std::ios_base::goodbit) const override;
    void Close() override;

    const std::vector<char>& Bytes() const { return bytes_; }

   private:
    // Throws PoDoFo's error for structures nested too deeply when the parse is deeper than
    // kPDFParseStackBytes below `stackTop_`.
    void CheckStack() const;

    std::vector<char> bytes_;
    mutable std::size_t at_ = 0;
    mutable bool eof_ = false;
    const char* stackTop_;
};

// A document read from `bytes`, after the checks that keep a hostile file from costing more
// than its size: the highest object number its cross-reference sections claim must be one such
// a file can hold (PoDoFo makes room for every number up to it).
void LoadPDF(PoDoFo::PdfMemDocument& document, std::vector<char>&& bytes);

#endif  // QM_PDF_SOURCE_H
