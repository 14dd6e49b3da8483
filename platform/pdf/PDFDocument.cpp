/*
 * Loads a PDF from a path or from bytes, answers questions about it and writes it back. The state
 * shared with the pages handed out holds two views: qpdf's object tree, which carries edits and is
 * what gets written, and a Poppler document, opened on first need from the original bytes or path
 * and used for text only. Loading builds a new state and swaps it in on success. Reading and
 * writing hold the state's access lock, which is taken again in nested calls, while textMutex
 * guards the text layer and the cached words. Writing goes to a temporary file that is renamed
 * over the target.
 */
#include "platform/pdf/PDFDocument.h"

#include "platform/pdf/PDFAnnotationImpl.h"
#include "platform/pdf/PDFDocumentImpl.h"
#include "platform/pdf/PDFPage.h"

#include <poppler/qt6/poppler-qt6.h>
#include <qpdf/Buffer.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv::pdf {

PDFDocumentState::PDFDocumentState() = default;
PDFDocumentState::~PDFDocumentState() = default;

// Leaves a valid document without pages, so later calls need no null check. The old QPDF goes
// before the data is cleared, because one loaded from memory still reads from those bytes. With
// the path cleared, write() no longer treats any file as the one this document came from.
void PDFDocumentState::makeEmpty() {
    qpdf = std::make_unique<QPDF>();
    qpdf->emptyPDF();
    data.clear();
    path.clear();
    std::lock_guard lock(textMutex);
    text.reset();
    textLoaded = false;
    pageTexts.clear();
}

namespace {

// Poppler builds its global tables (encodings, CMap and font folders) when a
// document opens while none is open, and drops them when the last one closes:
// documents read one after another would each pay for them. One empty document
// stays open for the process's life (never freed, so no order at exit matters).
// The pointer is kept in memory (volatile) where the leak checker sees it held.
void keepTextLayerTables() {
    static const Poppler::Document* volatile keeper = [] {
        static const QByteArray empty = "%PDF-1.4\n"
                                        "1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                                        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                                        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 10 10]>>endobj\n"
                                        "xref\n0 4\n0000000000 65535 f \n0000000009 00000 n \n"
                                        "0000000052 00000 n \n0000000101 00000 n \n"
                                        "trailer<</Size 4/Root 1 0 R>>\nstartxref\n162\n%%EOF\n";
        return Poppler::Document::loadFromData(empty).release();
    }();
    (void)keeper;
}

} // namespace

// Opens the text layer on the first call and returns a pointer that the state keeps owning. It
// sees the bytes or file as loaded, not edits made in qpdf. Null means there is no source, it
// could not be opened, or it stayed locked.
Poppler::Document* PDFDocumentState::textDocument() {
    keepTextLayerTables();
    std::lock_guard lock(textMutex);
    if (!textLoaded) {
        // Set before the attempt, so a source that fails is not opened again at each call.
        textLoaded = true;
        text = !data.isEmpty()   ? Poppler::Document::loadFromData(data)
               : !path.isEmpty() ? Poppler::Document::load(path)
                                 : nullptr;
        // The password is tried as both owner and user password, since the caller gave only one
        // and did not say which it is.
        if (text && text->isLocked() && !password.isEmpty())
            text->unlock(password, password);
        if (text && text->isLocked())
            text.reset();
    }
    return text.get();
}

// The state is never null. It is replaced as a whole by a successful load, and pages share
// ownership of the one they were made from.
struct PDFDocument::Impl {
    std::shared_ptr<PDFDocumentState> state = std::make_shared<PDFDocumentState>();
};

namespace {

QPDF& quiet(QPDF& qpdf) {
    // Damaged files are recovered silently; a failure still throws.
    qpdf.setSuppressWarnings(true);
    return qpdf;
}

// qpdf reads a file in many small seeks and reads, through stdio each one a
// system call (most of the time of opening a long file). This source reads
// the file in blocks with pread and serves qpdf from the block it holds.
class BlockFileSource : public InputSource {
public:
    // Throws when the file cannot be opened; the destructor does not run then, so it closes only a
    // valid descriptor.
    explicit BlockFileSource(const QString& path) : name_(QFile::encodeName(path).toStdString()) {
        fd_ = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw std::runtime_error(name_ + ": " + std::strerror(errno));
    }
    ~BlockFileSource() override { ::close(fd_); }
    BlockFileSource(const BlockFileSource&) = delete;
    BlockFileSource& operator=(const BlockFileSource&) = delete;

    const std::string& getName() const override { return name_; }
    qpdf_offset_t tell() override { return position_; }
    void rewind() override { position_ = 0; }
    // The character itself can be ignored: the file is unchanged, so stepping back one byte makes
    // the next read return it again.
    void unreadCh(char) override { --position_; }

    // Only moves the position, without reading. A position past the end is allowed, and the next
    // read then returns 0; one before the start throws and leaves the position as it was.
    void seek(qpdf_offset_t offset, int whence) override {
        qpdf_offset_t base = 0;
        if (whence == SEEK_CUR)
            base = position_;
        else if (whence == SEEK_END) {
            struct stat status {};
            if (::fstat(fd_, &status) != 0)
                throw std::runtime_error(name_ + ": " + std::strerror(errno));
            base = status.st_size;
        }
        if (base + offset < 0)
            throw std::runtime_error(name_ + ": seek before the start");
        position_ = base + offset;
    }

    size_t read(char* buffer, size_t length) override {
        // Part of qpdf's InputSource contract: the base class reports this as the offset where the
        // last read began.
        last_offset = position_;
        size_t done = 0;
        // Copies piece by piece, as a request may cross blocks. A read of 100 bytes at offset
        // 65500 takes 36 from the first block and 64 from the second. It ends early only at the
        // end of the file.
        while (done < length && hold(position_)) {
            const size_t at = size_t(position_ - blockStart_);
            const size_t n = std::min(length - done, blockLength_ - at);
            std::memcpy(buffer + done, block_.data() + at, n);
            done += n;
            position_ += qpdf_offset_t(n);
        }
        return done;
    }

    // The offset of the next line end, the input left after every line-end
    // character that follows it; at the end of the input, its length.
    qpdf_offset_t findAndSkipNextEOL() override {
        for (char c = 0;;) {
            if (read(&c, 1) == 0)
                return position_;
            if (c == '\r' || c == '\n')
                break;
        }
        // The position is already behind the line-end character, hence the minus one. For "ab",
        // CR, LF, "cd" read from 0 the result is 2, and the position ends at 4, on the "c".
        const qpdf_offset_t eol = position_ - 1;
        for (char c = 0; read(&c, 1) == 1;)
            if (c != '\r' && c != '\n') {
                // The first character of the next line was read to recognise it and has to be
                // given back.
                unreadCh(c);
                break;
            }
        return eol;
    }

private:
    static constexpr size_t blockSize = 64 * 1024;

    // Whether a byte is at the offset, its block then held.
    bool hold(qpdf_offset_t offset) {
        // Reads within the held block need no system call. At first the length is 0, so nothing
        // matches and the first read fills the block.
        if (offset >= blockStart_ && offset < blockStart_ + qpdf_offset_t(blockLength_))
            return true;
        block_.resize(blockSize);
        // Blocks start at multiples of 65536: offset 70000 loads the block from 65536. pread does
        // not use the descriptor's own position, so position_ is the only one to keep right.
        const qpdf_offset_t start = offset - offset % qpdf_offset_t(blockSize);
        ssize_t n;
        do
            n = ::pread(fd_, block_.data(), blockSize, off_t(start));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            throw std::runtime_error(name_ + ": " + std::strerror(errno));
        blockStart_ = start;
        blockLength_ = size_t(n);
        // A short or empty read means the end of the file is near, so the byte may still be
        // missing although the read succeeded.
        return offset < start + n;
    }

    std::string name_;
    int fd_ = -1;
    qpdf_offset_t position_ = 0;
    std::vector<char> block_;
    qpdf_offset_t blockStart_ = 0;
    size_t blockLength_ = 0;
};

// qpdf keeps the source, and with it the open descriptor, since it reads objects as they are
// needed. That is why write() can rename a new file over this path: the descriptor still reaches
// the old content.
void processPath(QPDF& qpdf, const QString& path, const QByteArray& password = {}) {
    qpdf.processInputSource(std::make_shared<BlockFileSource>(path),
                            password.isEmpty() ? nullptr : password.constData());
}

bool syncAndClose(int fd) {
    // Stored first so that the descriptor is closed even when the sync fails; both must succeed.
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

// Read without umask(2), which would change the mask for every thread meanwhile.
mode_t processUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        // The value is written in octal, so "0022" is parsed in base 8 and gives 022. Without such
        // a line the common 022 is used.
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    return 022;
}

// Identifies a file's content cheaply, without reading it. Device and inode reveal a file swapped
// in by a rename, size and modification time one changed in place.
PDFDocumentState::FileStamp stampOf(const struct stat& status) {
    return {quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
            qint64(status.st_mtim.tv_sec), qint64(status.st_mtim.tv_nsec)};
}

std::optional<PDFDocumentState::FileStamp> stampOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return stampOf(status);
}

// The mode is asked too: root may write any file, but a file without write
// bits is one its owner meant to keep as it is.
bool mayReplace(const QByteArray& name, const struct stat& status) {
    // Both tests must pass. A file of mode 0444 has no bits in common with 0222 and is refused,
    // even where access() lets root through.
    return ::access(name.constData(), W_OK) == 0 && (status.st_mode & 0222) != 0;
}

void syncFolder(const QString& folder) {
    // A rename is a change to the folder, so the folder is synced for it to survive a power
    // failure. This is best effort: by then the new file is in place, and a failure here is not
    // reported.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

PDFDocument::PDFDocument() : impl_(std::make_unique<Impl>()) {
    impl_->state->makeEmpty();
}

PDFDocument::~PDFDocument() = default;

bool PDFDocument::load(const QString& path) {
    return adopt(path, {});
}

bool PDFDocument::load(const QByteArray& data) {
    // Empty bytes are refused here because adopt() takes empty data to mean "read from the path".
    return !data.isEmpty() && adopt({}, data);
}

bool PDFDocument::load(const QString& path, const QByteArray& password) {
    return adopt(path, {}, password);
}

// Tries to open the file without a password, in a separate QPDF, so the loaded document is not
// touched. False also covers files that are missing or damaged; only qpdf's password error gives
// true.
bool PDFDocument::needsPassword(const QString& path) {
    QPDF qpdf;
    try {
        processPath(quiet(qpdf), path);
    } catch (const QPDFExc& error) {
        return error.getErrorCode() == qpdf_e_password;
    } catch (const std::exception&) {
    }
    return false;
}

// Builds the new state completely before it replaces the old one. On failure the current state is
// emptied in place, so the document does not go on showing what it held before.
bool PDFDocument::adopt(const QString& path, const QByteArray& data, const QByteArray& password) {
    auto state = std::make_shared<PDFDocumentState>();
    // Kept beyond this call because the text layer opens the source separately and has to unlock
    // it too.
    state->password = password;
    // qpdf reads from these bytes for the document's whole life.
    state->data = data;
    state->path = path;
    // Taken before the read: a change meanwhile is then seen at the write.
    if (data.isEmpty())
        state->stamp = stampOf(path);
    state->qpdf = std::make_unique<QPDF>();
    try {
        QPDF& qpdf = quiet(*state->qpdf);
        if (data.isEmpty())
            processPath(qpdf, path, password);
        else
            qpdf.processMemoryFile("data", state->data.constData(), size_t(state->data.size()));
        // Looks up the catalog now, so that a file without a usable one fails at loading and not
        // at some later call.
        qpdf.getRoot();
    } catch (const std::exception&) {
        impl_->state->makeEmpty();
        return false;
    }
    // Pages handed out before keep the document they came from.
    impl_->state = std::move(state);
    return true;
}

// A page tree that qpdf cannot walk counts as no pages, which also makes page() refuse every
// index.
int PDFDocument::pageCount() const {
    const std::lock_guard lock(impl_->state->access);
    try {
        return int(impl_->state->qpdf->getAllPages().size());
    } catch (const std::exception&) {
        return 0;
    }
}

// Uses the text layer, so the text is that of the source as loaded. Pages are joined with a line
// break, and one that cannot be opened adds an empty string, which keeps the others in order.
std::optional<QString> PDFDocument::string() const {
    const std::lock_guard lock(impl_->state->access);
    PDFDocumentState& state = *impl_->state;
    Poppler::Document* layer = state.textDocument();
    if (!layer)
        return std::nullopt;
    QStringList pages;
    const int count = layer->numPages();
    pages.reserve(count);
    for (int i = 0; i < count; ++i) {
        // A page whose words were read already (for marked text) is not read twice.
        std::shared_ptr<const PageText> words;
        {
            std::lock_guard lock(state.textMutex);
            if (const auto found = state.pageTexts.find(i); found != state.pageTexts.end())
                words = found->second;
        }
        if (words) {
            QString text;
            text.reserve(words->text.size() + qsizetype(words->words.size()));
            // Rebuilds the page from its words: within a line a space follows only where the word
            // has one after it, so a word split in pieces stays joined, and the last word of a
            // line is followed by a line break.
            for (const PageText::Word& word : words->words) {
                text += words->textOf(word);
                text += word.lineGoesOn ? (word.spaceAfter ? QStringLiteral(" ") : QString())
                                        : QStringLiteral("\n");
            }
            pages << text;
            continue;
        }
        const std::unique_ptr<Poppler::Page> page(layer->page(i));
        pages << (page ? page->text(QRectF()) : QString());
    }
    return pages.join(u'\n');
}

std::optional<PDFPage> PDFDocument::page(int index) const {
    const std::lock_guard lock(impl_->state->access);
    // Indexes start at 0. pageCount() takes the access lock a second time here, so that lock must
    // stay recursive.
    if (index < 0 || index >= pageCount())
        return std::nullopt;
    return PDFPage(impl_->state, index);
}

// Goes straight down the page tree instead of calling getAllPages(), which would visit every page.
// The count is the one the tree claims in /Count, so in a damaged file it may differ from
// pageCount().
std::optional<PDFDocument::FirstPage> PDFDocument::firstPage() const {
    const std::lock_guard lock(impl_->state->access);
    try {
        QPDFObjectHandle node = impl_->state->qpdf->getRoot().getKey("/Pages");
        long long count = 0;
        // A count of zero, below zero or above a million is taken as damage, and no answer is
        // given; this also keeps the later conversion to int in range.
        if (!node.getKey("/Count").getValueAsInt(count) || count <= 0 || count > 1'000'000)
            return std::nullopt;
        // Down the first kids to a leaf; a deeper tree than this is a loop.
        for (int depth = 0; node.isDictionary() && node.hasKey("/Kids"); ++depth) {
            QPDFObjectHandle kids = node.getKey("/Kids");
            if (depth > 64 || !kids.isArray() || kids.getArrayNItems() == 0)
                return std::nullopt;
            node = kids.getArrayItem(0);
        }
        if (!node.isDictionary())
            return std::nullopt;
        // The two false arguments tell qpdf not to copy an inherited or fallback box into the
        // page, so asking changes nothing in the document.
        return FirstPage{int(count), rectangleOf(QPDFPageObjectHelper(node).getCropBox(false, false)),
                         rotationOf(node)};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> PDFDocument::metadataStreamData() const {
    const std::lock_guard lock(impl_->state->access);
    try {
        QPDFObjectHandle metadata = impl_->state->qpdf->getRoot().getKey("/Metadata");
        if (!metadata.isStream())
            return std::nullopt;
        // Undoes general filters such as Flate. A filter qpdf cannot undo at this level makes it
        // throw, which gives an absent result.
        const std::shared_ptr<Buffer> bytes = metadata.getStreamData(qpdf_dl_generalized);
        return QByteArray(reinterpret_cast<const char*>(bytes->getBuffer()), qsizetype(bytes->getSize()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> PDFDocument::newXMP(const QByteArray&, bool) {
    return std::nullopt;
}

// Serialises the current objects, edits included, to memory. Existing streams are passed on in the
// encoding they have.
std::optional<QByteArray> PDFDocument::data() const {
    const std::lock_guard lock(impl_->state->access);
    try {
        QPDFWriter writer(*impl_->state->qpdf);
        writer.setOutputMemory();
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
        // getBuffer() hands over ownership, so the pointer is wrapped at once; the QByteArray then
        // takes its own copy of the bytes.
        const std::unique_ptr<Buffer> buffer(writer.getBuffer());
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Checks whether the target may be replaced, writes a complete temporary file beside it, sets its
// mode, syncs it, checks again and renames. Until the rename the old file is untouched, so a
// failure at an earlier step costs nothing but the temporary file, which is removed. On failure
// the reason goes to error if one was passed.
bool PDFDocument::write(const QString& path, QString* error) {
    // Declared before the lock, so it is released after it: the mutex cannot disappear while it is
    // still held.
    const std::shared_ptr<PDFDocumentState> held = impl_->state;
    const std::lock_guard lock(held->access);
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    PDFDocumentState& state = *impl_->state;
    const QByteArray name = QFile::encodeName(path);
    // The file this document was read from: written over only while it is still
    // what was read (or what our last write left).
    const bool readFromPath = !state.path.isEmpty() && state.data.isEmpty() &&
                              QFileInfo(state.path).absoluteFilePath() == target.absoluteFilePath();
    // Gives the reason not to write, or nothing. The stamp matters only for the file this document
    // was read from, where a vanished file counts as changed too. Another existing file may be
    // replaced if it is writable. The folder is checked as well, because a rename changes the
    // folder and would succeed on a read-only file.
    const auto refusal = [&]() -> std::optional<QString> {
        struct stat now {};
        const bool exists = ::stat(name.constData(), &now) == 0;
        if (readFromPath && state.stamp && (!exists || stampOf(now) != *state.stamp))
            return target.fileName() +
                   QStringLiteral(" was changed by another program after it was opened. Save a copy to keep "
                                  "both versions.");
        if (exists && !mayReplace(name, now))
            return target.fileName() + QStringLiteral(" is read-only. Make it writable, then try again.");
        struct stat place {};
        const QByteArray folderName = QFile::encodeName(folder);
        if (::stat(folderName.constData(), &place) == 0 && !mayReplace(folderName, place))
            return QStringLiteral("The folder of ") + target.fileName() +
                   QStringLiteral(" is read-only. Make it writable, then try again.");
        return std::nullopt;
    };
    if (const auto why = refusal())
        return fail(*why);
    // It must lie in the target's folder, since rename() works only within one file system. For
    // "a.pdf" the pattern is ".a.pdf.XXXXXX", and mkostemp puts the real name into this same
    // buffer, which the later steps use.
    QByteArray tempName =
        QFile::encodeName(folder + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("Cannot create a temporary file beside ") + path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    auto discard = [&] { ::unlink(tempName.constData()); };

    try {
        QPDFObjectHandle root = impl_->state->qpdf->getRoot();
        const QByteArray current = metadataStreamData().value_or(QByteArray());
        if (const auto packet = newXMP(current, true)) {
            QPDFObjectHandle stream =
                QPDFObjectHandle::newStream(impl_->state->qpdf.get(), packet->toStdString());
            QPDFObjectHandle dict = stream.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
            root.replaceKey("/Metadata", stream);
        }
        // Opens the temporary file by name, while fd stays open on the same file for setting the
        // mode, taking the stamp and syncing.
        QPDFWriter writer(*impl_->state->qpdf, tempName.constData());
        // The packet stays readable to tools that look for it unfiltered.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.write();
    } catch (const std::exception& e) {
        ::close(fd);
        discard();
        return fail(QStringLiteral("Cannot write the PDF: ") + QString::fromUtf8(e.what()));
    }

    struct stat old {};
    // mkostemp creates files that only the owner can use. An existing target passes on its mode; a
    // new file gets the usual one, 0666 & ~022 = 0644 with a umask of 022.
    if (::stat(name.constData(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    else
        ::fchmod(fd, 0666 & ~processUmask());
    struct stat written {};
    // Taken through fd before the rename, which changes neither inode, size nor modification time.
    // A change another program makes right after the rename therefore does not slip into our
    // stamp.
    const bool stamped = ::fstat(fd, &written) == 0;
    if (!syncAndClose(fd)) {
        discard();
        return fail(QStringLiteral("Cannot save the PDF: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    // A long write leaves time for another program's change: asked again.
    if (const auto why = refusal()) {
        discard();
        return fail(*why);
    }
    if (::rename(tempName.constData(), name.constData()) != 0) {
        // Removing the temporary file may overwrite errno, so the cause is saved first.
        const int saved = errno;
        discard();
        return fail(QStringLiteral("Cannot replace ") + path + QStringLiteral(": ") +
                    QString::fromLocal8Bit(std::strerror(saved)));
    }
    syncFolder(folder);
    // Lets the next write to this path accept our own file. After writing to another path the
    // document still belongs to the one it was read from, and that stamp stays.
    if (readFromPath)
        state.stamp = stamped ? std::optional(stampOf(written)) : stampOf(path);
    return true;
}

} // namespace lv::pdf
