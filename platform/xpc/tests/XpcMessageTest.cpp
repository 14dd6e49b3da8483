/*
 * Checks message encoding, decoding and frame splitting in memory, without sockets. Well-formed
 * messages start from call() and go either through roundTrip(), which handles the bare document,
 * or through readThrough(), which passes a whole frame through a FrameReader as a connection
 * would. Documents for decodeMessage() to refuse are mostly written with libbson directly, since
 * the encoder would not produce them. Several tests keep one reader or buffer across messages on
 * purpose, because reuse of its memory is what they examine.
 */
#include "platform/xpc/XpcMessage.h"

#include <bson/bson.h>

#include <QDate>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace lv::xpc {
namespace {

// Tests compare against the fixed id, selector and reply flag set here, so changing them means
// changing those expectations too.
XpcMessage call(QVariantList args) {
    XpcMessage m;
    m.kind = XpcMessage::Kind::call;
    m.id = 42;
    m.selector = QStringLiteral("echo:reply:");
    m.args = std::move(args);
    m.wantsReply = true;
    return m;
}

// The encoded document is freed on return, so the decoded message has to own its values and not
// point into it. A message too large to encode gives an empty document, which decodes to none.
std::optional<XpcMessage> roundTrip(const XpcMessage& m) {
    const QByteArray doc = encodeMessage(m);
    return decodeMessage(doc.constData(), size_t(doc.size()));
}

TEST(XpcMessageTest, ArgumentValuesSurviveTheWire) {
    // The explicit length keeps the zero in the middle from ending the data.
    const QByteArray bytes("a\0b\xff", 4);
    const QVariantMap nested{
        {QStringLiteral("list"), QVariantList{qint64(1), QStringLiteral("two"), QVariant()}},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), true}}}};
    // The two values differ where the wire has fewer types than QVariant: an int 7 comes back as a
    // 64-bit 7, and the largest unsigned value as -1, which has the same 64 bits.
    const struct {
        const char* what;
        QVariant in;
        QVariant out;
    } cases[] = {
        {"none", QVariant(), QVariant()},
        {"bool", true, true},
        {"int widens to 64 bits", 7, qint64(7)},
        {"negative 64-bit", qint64(-1) << 40, qint64(-1) << 40},
        {"unsigned 64-bit keeps its bits", QVariant::fromValue<quint64>(~0ull), qint64(-1)},
        {"double", 2.5, 2.5},
        {"text beyond the BMP", QStringLiteral("café 🎉"), QStringLiteral("café 🎉")},
        {"empty text stays text", QString(), QStringLiteral("")},
        {"long plain text", QStringLiteral("a longer line of plain text"),
         QStringLiteral("a longer line of plain text")},
        {"short plain text after a longer one", QStringLiteral("ab"), QStringLiteral("ab")},
        {"text ending in a character past ASCII", QStringLiteral("abc\u00e9"), QStringLiteral("abc\u00e9")},
        {"bytes with zeros", bytes, bytes},
        {"empty list", QVariantList(), QVariantList()},
        {"string list becomes a list", QStringList{QStringLiteral("a")}, QVariantList{QStringLiteral("a")}},
        {"nested map", nested, nested},
        {"unsupported type travels as none", QVariant(QDate(2020, 1, 2)), QVariant()},
    };
    for (const auto& c : cases) {
        const auto decoded = roundTrip(call({c.in}));
        ASSERT_TRUE(decoded) << c.what;
        ASSERT_EQ(decoded->args.size(), 1) << c.what;
        EXPECT_EQ(decoded->args.first(), c.out) << c.what;
        // Equality alone is too lenient, because QVariant compares numbers of different types by
        // value: an int 7 equals a 64-bit 7. The type is therefore checked separately.
        EXPECT_EQ(decoded->args.first().typeId(), c.out.typeId()) << c.what;
    }
}

TEST(XpcMessageTest, EachKindKeepsItsFields) {
    const auto c = roundTrip(call({QStringLiteral("x")}));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, XpcMessage::Kind::call);
    EXPECT_EQ(c->id, 42u);
    EXPECT_EQ(c->selector, QStringLiteral("echo:reply:"));
    EXPECT_TRUE(c->wantsReply);

    XpcMessage reply;
    reply.kind = XpcMessage::Kind::reply;
    // BSON's plain 64-bit integer is signed, so the largest id travels as -1 and must be turned
    // back into the unsigned value for a reply to match its call.
    reply.id = ~0ull;
    reply.args = {QStringLiteral("done")};
    const auto r = roundTrip(reply);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, XpcMessage::Kind::reply);
    EXPECT_EQ(r->id, ~0ull);
    EXPECT_EQ(r->args, reply.args);

    XpcMessage error;
    error.kind = XpcMessage::Kind::error;
    error.id = 3;
    error.error = NSError{QStringLiteral("D"), 9, {{NSLocalizedDescriptionKey, QStringLiteral("why")}}};
    const auto e = roundTrip(error);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, XpcMessage::Kind::error);
    EXPECT_EQ(e->error, error.error);
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. The bytes are
// copied out before bson_destroy() frees the memory they lie in.
QByteArray documentOf(void (*fill)(bson_t*)) {
    bson_t* doc = bson_new();
    fill(doc);
    QByteArray out(reinterpret_cast<const char*>(bson_get_data(doc)), qsizetype(doc->len));
    bson_destroy(doc);
    return out;
}

// A depth of 0 gives an empty document, and 2 gives {"0": [[]]}. Used as an argument list, the
// result holds that many arrays inside one another.
QByteArray deeplyNested(int depth) {
    // Built from the inside out: each level is {"0": [ ... ]}.
    QByteArray inner = documentOf([](bson_t*) {});
    for (int i = 0; i < depth; ++i) {
        bson_t* doc = bson_new();
        bson_t child;
        // The child only borrows the bytes of the level below. They may be replaced once
        // bson_append_array() has copied them into the new document.
        bson_init_static(&child, reinterpret_cast<const uint8_t*>(inner.constData()), size_t(inner.size()));
        bson_append_array(doc, "0", 1, &child);
        inner = QByteArray(reinterpret_cast<const char*>(bson_get_data(doc)), qsizetype(doc->len));
        bson_destroy(doc);
    }
    return inner;
}

TEST(XpcMessageTest, MalformedDocumentsAreRefused) {
    QByteArray truncated = encodeMessage(call({QStringLiteral("x")}));
    truncated.chop(3);
    QByteArray badLength = encodeMessage(call({}));
    // The first four bytes of a BSON document are its own length, little-endian, unlike the
    // big-endian frame header. Here they claim 10 bytes more than there are.
    qToLittleEndian<quint32>(quint32(badLength.size() + 10), badLength.data());
    // Writes a complete, valid call around the given argument list, so that nesting is the only
    // thing left for the decoder to object to.
    auto withArgs = [](const QByteArray& nested) {
        bson_t* doc = bson_new();
        bson_append_utf8(doc, "k", 1, "call", 4);
        bson_append_int64(doc, "id", 2, 1);
        bson_append_utf8(doc, "sel", 3, "a:", 2);
        bson_append_bool(doc, "reply", 5, false);
        bson_t child;
        bson_init_static(&child, reinterpret_cast<const uint8_t*>(nested.constData()), size_t(nested.size()));
        bson_append_array(doc, "args", 4, &child);
        QByteArray out(reinterpret_cast<const char*>(bson_get_data(doc)), qsizetype(doc->len));
        bson_destroy(doc);
        return out;
    };
    // With a limit of 64 these are 69 and 59 levels, far enough from it on both sides that
    // counting the outer levels differently would not change the result.
    const QByteArray tooDeep = withArgs(deeplyNested(maxNestingDepth + 5));
    const QByteArray deepEnough = withArgs(deeplyNested(maxNestingDepth - 5));
    // Shows that the hand-written call is otherwise acceptable; without this, the refusal of the
    // deeper one could have some other cause.
    EXPECT_TRUE(decodeMessage(deepEnough.constData(), size_t(deepEnough.size())));
    const struct {
        const char* what;
        QByteArray doc;
    } cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("\x05\x00\x00\x00\x01garbage", 12)},
        {"truncated", truncated},
        {"length disagrees", badLength},
        {"no kind", documentOf([](bson_t* d) { bson_append_int64(d, "id", 2, 1); })},
        {"unknown kind", documentOf([](bson_t* d) {
             bson_append_utf8(d, "k", 1, "shout", 5);
             bson_append_int64(d, "id", 2, 1);
         })},
        {"call without selector", documentOf([](bson_t* d) {
             bson_append_utf8(d, "k", 1, "call", 4);
             bson_append_int64(d, "id", 2, 1);
             bson_t a;
             bson_append_array_begin(d, "args", 4, &a);
             // The array is written into its parent's memory, so it has to be ended before
             // anything else is appended to the parent.
             bson_append_array_end(d, &a);
             bson_append_bool(d, "reply", 5, true);
         })},
        {"args not an array", documentOf([](bson_t* d) {
             bson_append_utf8(d, "k", 1, "reply", 5);
             bson_append_int64(d, "id", 2, 1);
             // The key is present but holds text, so looking for the name alone would not be
             // enough.
             bson_append_utf8(d, "args", 4, "x", 1);
         })},
        {"unsupported value type", documentOf([](bson_t* d) {
             bson_append_utf8(d, "k", 1, "reply", 5);
             bson_append_int64(d, "id", 2, 1);
             bson_t a;
             bson_append_array_begin(d, "args", 4, &a);
             // A date is valid BSON but not an argument value. The encoder turns an unsupported
             // value into none, whereas the decoder refuses the whole message.
             bson_append_date_time(&a, "0", 1, 0);
             bson_append_array_end(d, &a);
         })},
        {"error without domain", documentOf([](bson_t* d) {
             bson_append_utf8(d, "k", 1, "error", 5);
             bson_append_int64(d, "id", 2, 1);
             bson_t e;
             bson_append_document_begin(d, "err", 3, &e);
             // The code is there and the domain is not, so an error document with only some of its
             // fields is refused.
             bson_append_int64(&e, "code", 4, 1);
             bson_append_document_end(d, &e);
         })},
        {"nesting past the limit", tooDeep},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decodeMessage(c.doc.constData(), size_t(c.doc.size()))) << c.what;
}

// Five bytes make the smallest BSON document, a four-byte length and a closing zero, so 4 is
// refused and 5 accepted. The cap itself is still allowed and one byte more is not.
TEST(XpcMessageTest, FrameLengthsOutsideTheCapAreRefused) {
    const struct {
        uint32_t length;
        bool ok;
    } cases[] = {{0, false},          {4, false}, {5, true}, {maxFrameSize, true}, {maxFrameSize + 1, false},
                 {0xffffffffu, false}};
    for (const auto& c : cases) {
        unsigned char header[4];
        qToBigEndian<quint32>(c.length, header);
        EXPECT_EQ(frameLength(header).has_value(), c.ok) << c.length;
    }
}

TEST(XpcMessageTest, ReaderSplitsFramesFedInAnyPieces) {
    const QByteArray a = encodeFrame(call({QStringLiteral("first")}));
    // Longer than the largest partial piece of 4096 bytes, so this frame has to be put together
    // from many of them.
    const QByteArray b = encodeFrame(call({QByteArray(70000, 'z')}));
    const QByteArray stream = a + b;
    // Pieces of 1 and 3 bytes split the four-byte header, while the whole stream in one piece
    // delivers two frames at once.
    for (int chunk : {1, 3, 4096, int(stream.size())}) {
        FrameReader reader;
        QList<QByteArray> frames;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const size_t n = size_t(std::min<qsizetype>(chunk, stream.size() - at));
            // Switching between the two ways in on one stream shows that they keep the same
            // position. The single large piece goes through feed() only, so prepare() has to offer
            // at most 4096 bytes here.
            if ((at / chunk) % 2 == 0) {
                ASSERT_TRUE(reader.feed(stream.constData() + at, n));
            } else {
                // As a socket read does: into room the reader prepared.
                const auto [space, room] = reader.prepare();
                ASSERT_GE(room, n);
                std::memcpy(space, stream.constData() + at, n);
                ASSERT_TRUE(reader.commit(n));
            }
            // One piece can complete more than one frame, so frames are taken until none is ready.
            while (auto frame = reader.nextFrame())
                frames.append(*frame);
        }
        ASSERT_EQ(frames.size(), 2) << chunk;
        EXPECT_EQ(frames[0], a);
        EXPECT_EQ(frames[1], b);
    }
}

TEST(XpcMessageTest, ReaderFailsAtAnOversizedHeaderBeforeItsBody) {
    FrameReader reader;
    unsigned char header[4];
    qToBigEndian<quint32>(maxFrameSize + 1, header);
    // Only the header is fed, so the refusal cannot depend on any of the body having arrived or
    // been stored.
    EXPECT_FALSE(reader.feed(reinterpret_cast<const char*>(header), 4));
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.nextFrame());
}

// Reads one frame the way a connection does: into the room the reader prepares.
std::optional<XpcMessage> readThrough(FrameReader& reader, const QByteArray& frame) {
    // The room offered may be smaller than the rest of the frame, so this goes round until all is
    // in. The pointer is asked for again each time, because the reader's buffer may move as it
    // grows.
    for (qsizetype at = 0; at < frame.size();) {
        const auto [space, room] = reader.prepare();
        const size_t n = std::min(room, size_t(frame.size() - at));
        std::memcpy(space, frame.constData() + at, n);
        if (!reader.commit(n))
            return std::nullopt;
        at += qsizetype(n);
    }
    auto next = reader.nextFrame();
    // The message may share the reader's memory through its byte values, and that memory stays in
    // use for as long as the message is kept.
    return next ? decodeFrame(*next) : std::nullopt;
}

TEST(XpcMessageTest, ReceivedBytesStayIntactWhileTheReaderGoesOn) {
    const qsizetype big = 300 * 1024;
    const struct {
        const char* what;
        QVariantList args;
    } cases[] = {
        {"large bytes last", {QStringLiteral("x"), QByteArray(big, 'a')}},
        {"large bytes before another argument", {QByteArray(big, 'a'), QStringLiteral("x")}},
        {"small bytes", {QByteArray(100, 'a')}},
        {"large bytes in a map", {QVariantMap{{QStringLiteral("k"), QByteArray(big, 'a')}}}},
    };
    for (const auto& c : cases) {
        // One reader serves all four messages of a row, so each new frame arrives while the
        // earlier ones are still held.
        FrameReader reader;
        // Held across the frames that follow, as a caller keeps a reply.
        QList<XpcMessage> held;
        // Each message gets its own letter: if a later frame were written over memory still in
        // use, the earlier message would show the wrong one.
        for (char fill : {'a', 'b', 'c', 'd'}) {
            QVariantList args = c.args;
            // Keeps the shape and sizes of the row and changes only the letter, so the frames of a
            // row are equally long and would fit the same buffer.
            for (QVariant& v : args) {
                if (v.typeId() == QMetaType::QByteArray)
                    v = QByteArray(v.toByteArray().size(), fill);
                else if (v.typeId() == QMetaType::QVariantMap)
                    v = QVariantMap{{QStringLiteral("k"), QByteArray(big, fill)}};
            }
            auto message = readThrough(reader, encodeFrame(call(args)));
            ASSERT_TRUE(message) << c.what;
            EXPECT_EQ(message->args, args) << c.what << " " << fill;
            held.append(*message);
        }
        // Looks at the messages again after the last frame has been read; the comparison above was
        // made before the later ones arrived.
        for (int i = 0; i < held.size(); ++i) {
            for (const QVariant& v : held[i].args) {
                if (v.typeId() != QMetaType::QByteArray && v.typeId() != QMetaType::QVariantMap)
                    continue;
                const QByteArray bytes = v.typeId() == QMetaType::QVariantMap
                                             ? v.toMap().value(QStringLiteral("k")).toByteArray()
                                             : v.toByteArray();
                // Message 0 must still hold only 'a', message 1 only 'b', and so on.
                EXPECT_EQ(bytes, QByteArray(bytes.size(), "abcd"[i])) << c.what << " message " << i;
                // Qt expects a zero after a byte array's data.
                EXPECT_EQ(bytes.constData()[bytes.size()], '\0') << c.what;
            }
        }
    }
}

TEST(XpcMessageTest, ChangingReceivedBytesLeavesTheNextFramesAlone) {
    FrameReader reader;
    const qsizetype big = 200 * 1024;
    auto first = readThrough(reader, encodeFrame(call({QByteArray(big, 'a')})));
    ASSERT_TRUE(first);
    QByteArray mine = first->args.first().toByteArray();
    // Leaves the byte array as the test's only hold on the first frame, so the reader must still
    // see that its buffer is shared when it reads the next one.
    first.reset();
    // Written while the reader may still share its memory: only this copy changes.
    mine[0] = 'z';
    mine.append("tail");
    auto second = readThrough(reader, encodeFrame(call({QByteArray(big, 'b')})));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->args.first().toByteArray(), QByteArray(big, 'b'));
    // The array is 204,800 bytes long, so 204,799 of the old letter follow the changed one. Any
    // 'b' here would mean the second frame was read into memory this copy still uses.
    EXPECT_EQ(mine, QByteArray("z") + QByteArray(big - 1, 'a') + QByteArray("tail"));
}

TEST(XpcMessageTest, FrameEncodedIntoABufferMatchesAFreshOneAndReusesItsRoom) {
    QByteArray frame;
    const struct {
        const char* what;
        XpcMessage message;
    } cases[] = {
        {"large", call({QByteArray(500 * 1024, 'x')})},
        {"small after large", call({QStringLiteral("tiny")})},
        {"large again", call({QByteArray(500 * 1024, 'y'), qint64(3)})},
    };
    // Address of the buffer after the previous row, null before the first, which has nothing to
    // reuse.
    const char* room = nullptr;
    for (const auto& c : cases) {
        ASSERT_TRUE(encodeFrameInto(c.message, frame)) << c.what;
        EXPECT_EQ(frame, encodeFrame(c.message)) << c.what;
        if (room) {
            // The small message must not give the room back, and the last one, a little longer
            // than the first because of its extra number, must still fit in it.
            EXPECT_EQ(frame.constData(), room) << c.what; // no new memory for it
        }
        room = frame.constData();
    }
    // The value alone is as large as the cap, so the fields around it push the document over. The
    // old content must go too, or a caller could send the previous frame again.
    EXPECT_FALSE(encodeFrameInto(call({QByteArray(qsizetype(maxFrameSize), 'x')}), frame));
    EXPECT_TRUE(frame.isEmpty());
}

TEST(XpcMessageTest, GatheredFrameHasTheBytesOfAWholeOne) {
    const QByteArray big(100 * 1024, 'b');
    const QByteArray other(70 * 1024, 'o');
    // An array made with fromRawData() does not own its memory, which could be gone before the
    // frame is sent. Such bytes are therefore copied into the head however large they are.
    static const char borrowed[80 * 1024] = {};
    XpcMessage refusal;
    refusal.kind = XpcMessage::Kind::error;
    refusal.id = 9;
    refusal.error = NSError{QStringLiteral("D"), 5, {{QStringLiteral("blob"), big}}};
    XpcMessage reply;
    reply.kind = XpcMessage::Kind::reply;
    reply.id = 3;
    reply.args = {big};
    const struct {
        const char* what;
        XpcMessage message;
        // Counts the large values only; small or borrowed ones lie in the head and add nothing.
        size_t pieces; // byte values sent from the caller's arrays
    } cases[] = {
        {"large bytes last", call({QStringLiteral("x"), big}), 1},
        {"large bytes first", call({big, qint64(1)}), 1},
        {"two large values", call({big, QStringLiteral("between"), other}), 2},
        {"nested in a map in a list",
         call({QVariantList{QVariantMap{{QStringLiteral("a"), big}, {QStringLiteral("z"), 1}}}, other}), 2},
        {"in an error's user info", refusal, 1},
        {"a reply", reply, 1},
        {"small bytes are copied", call({QByteArray(100, 's')}), 0},
        {"borrowed bytes are copied", call({QByteArray::fromRawData(borrowed, sizeof borrowed)}), 0},
    };
    // Used again for each row, so inserts left from the one before would make the count too high,
    // most plainly in the rows that expect none.
    GatheredFrame frame;
    for (const auto& c : cases) {
        ASSERT_TRUE(encodeGatheredFrame(c.message, frame)) << c.what;
        EXPECT_EQ(frame.inserts.size(), c.pieces) << c.what;
        const QByteArray whole = frame.joined();
        // The bytes are the same whichever way a frame was encoded, so the receiver needs no
        // second way of reading.
        EXPECT_EQ(whole, encodeFrame(c.message)) << c.what;
        EXPECT_EQ(frame.size(), whole.size()) << c.what;
        // What a reader makes of it.
        FrameReader reader;
        auto decoded = readThrough(reader, whole);
        ASSERT_TRUE(decoded) << c.what;
        // Numbers are compared by value, so the int sent inside the map matches the 64-bit integer
        // that comes back.
        EXPECT_EQ(decoded->args, c.message.args) << c.what;
    }
    // Past the cap only with the values left out counted in.
    const QByteArray half(qsizetype(maxFrameSize / 2), 'h');
    EXPECT_FALSE(encodeGatheredFrame(call({half, half}), frame));
    EXPECT_TRUE(frame.head.isEmpty());
    EXPECT_TRUE(frame.inserts.empty());
}

TEST(XpcMessageTest, MessageLargerThanAFrameIsNotEncoded) {
    // Filling the cap with the value leaves no room for the other fields, so the frame comes back
    // empty; the 1 MiB value after it shows that large values as such are accepted.
    const QByteArray huge(qsizetype(maxFrameSize), 'x');
    EXPECT_TRUE(encodeFrame(call({huge})).isEmpty());
    EXPECT_FALSE(encodeFrame(call({QByteArray(1024 * 1024, 'x')})).isEmpty());
}

} // namespace
} // namespace lv::xpc
