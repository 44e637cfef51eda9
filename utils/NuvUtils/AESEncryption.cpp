// SPDX-License-Identifier: MIT
//
// Implementation notes
//
// encode() and decode() run on one of the block engines of AESEncryption_p.h
// (AES instructions when present, else 32-bit tables), straight from the
// caller's buffer into the result: the padded last block is built on the
// stack, so a large message is never copied first.
//
// The byte-wise FIPS-197 operations below (subBytes, shiftRows, ...) are the
// textbook form of the cipher on a column-major 16-byte state. They run when
// the Reference engine is chosen, together with a literal rendering of the
// modes in processByBlocks(); the tests check the fast engines against them.
#include "AESEncryption.h"

#include "AESEncryption_p.h"

#include <QtGlobal>

#include <atomic>

namespace {

constexpr int kBlock = 16;

// An unknown name, an unset variable, or "hardware" on a machine without support all end in Auto.
// Hardware is therefore never stored unless it can run.
int initialEngine()
{
    const QByteArray name = qgetenv("NUV_AES_ENGINE").trimmed().toLower();
    if (name == "portable")
        return int(NuvAes::Engine::Portable);
    if (name == "reference")
        return int(NuvAes::Engine::Reference);
    if (name == "hardware" && NuvAes::hardwareSupported())
        return int(NuvAes::Engine::Hardware);
    return int(NuvAes::Engine::Auto);
}

std::atomic<int> &engineChoice()
{
    // A local static is initialised on first use, so code that runs during the start of other
    // static objects still finds a valid choice. The environment is read just that once.
    static std::atomic<int> choice(initialEngine());
    return choice;
}

} // namespace

namespace NuvAes {

#ifndef NUV_AES_HARDWARE
const Ops *hardwareOps()
{
    return nullptr;
}

bool cpuHasAesInstructions()
{
    return false;
}
#endif

bool hardwareSupported()
{
    // The table is tested first, so the processor is asked only when the engine was built in. The
    // answer cannot change while the program runs and is kept.
    static const bool supported = hardwareOps() && cpuHasAesInstructions();
    return supported;
}

bool setEngine(Engine engine)
{
    // A refusal leaves the earlier choice standing. encode() and decode() depend on this rule, as
    // they use the hardware table without a null test.
    if (engine == Engine::Hardware && !hardwareSupported())
        return false;
    engineChoice().store(int(engine));
    return true;
}

Engine engine()
{
    const auto chosen = Engine(engineChoice().load());
    // Auto is resolved here at each call, so callers only ever see an engine that can be run.
    if (chosen == Engine::Auto)
        return hardwareSupported() ? Engine::Hardware : Engine::Portable;
    return chosen;
}

} // namespace NuvAes

AESEncryption::AESEncryption(Aes level, Mode mode, Padding padding)
    : m_nb(4)
    , m_blocklen(kBlock)
    , m_level(level)
    , m_mode(mode)
    , m_padding(padding)
{
    // The key length in 32-bit words and the number of rounds belong together: 4 and 10, 6 and 12,
    // 8 and 14. Any other level value is treated as AES-128.
    switch (level) {
    case AES_192:
        m_nk = 6;
        m_nr = 12;
        break;
    case AES_256:
        m_nk = 8;
        m_nr = 14;
        break;
    default:
        m_nk = 4;
        m_nr = 10;
        break;
    }
    memcpy(m_sbox, NuvAes::sbox(), sizeof m_sbox);
    memcpy(m_rsbox, NuvAes::invSbox(), sizeof m_rsbox);
    static const quint8 rcon[14]
        = { 0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36, 0x6c, 0xd8, 0xab };
    memcpy(m_Rcon, rcon, sizeof m_Rcon);
}

AESEncryption::~AESEncryption() = default;

QByteArray AESEncryption::Crypt(Aes level, Mode mode, const QByteArray &rawText,
    const QByteArray &key, const QByteArray &iv, Padding padding)
{
    return AESEncryption(level, mode, padding).encode(rawText, key, iv);
}

QByteArray AESEncryption::Decrypt(Aes level, Mode mode, const QByteArray &rawText,
    const QByteArray &key, const QByteArray &iv, Padding padding)
{
    return AESEncryption(level, mode, padding).decode(rawText, key, iv);
}

QByteArray AESEncryption::ExpandKey(Aes level, Mode mode, const QByteArray &key)
{
    return AESEncryption(level, mode, ISO).expandKey(key);
}

// Undoes the padding after decode(), which leaves it in place. A text that doesn't end in the
// chosen padding is returned unchanged.
QByteArray AESEncryption::RemovePadding(const QByteArray &rawText, Padding padding)
{
    QByteArray text = rawText;
    if (text.isEmpty())
        return text;
    switch (padding) {
    case ZERO: {
        // Zero padding carries no length, so zero bytes that end the message itself are removed as
        // well.
        int size = text.size();
        while (size > 0 && text.at(size - 1) == '\0')
            --size;
        text.truncate(size);
        break;
    }
    case PKCS7: {
        // The last byte gives the number of bytes to drop: a text ending in 0x05 loses five.
        // Values outside 1 to the text size leave the text alone.
        const int n = static_cast<qint8>(text.at(text.size() - 1));
        if (n >= 1 && n <= text.size())
            text.chop(n);
        break;
    }
    case ISO: {
        // Skips the zeros backwards to the 0x80 mark and cuts there. If another byte comes first,
        // the zeros are kept, since they are then taken as part of the message.
        int last = text.size() - 1;
        while (last >= 0 && text.at(last) == '\0')
            --last;
        if (last >= 0 && static_cast<quint8>(text.at(last)) == 0x80)
            text.truncate(last);
        break;
    }
    }
    return text;
}

QByteArray AESEncryption::removePadding(const QByteArray &rawText)
{
    return RemovePadding(rawText, Padding(m_padding));
}

bool AESEncryption::acceptsKey(const QByteArray &key) const
{
    // Longer keys pass, but only the first 4 * m_nk bytes take part in the cipher: 16, 24 or 32.
    return key.size() >= 4 * m_nk;
}

QByteArray AESEncryption::expandKey(const QByteArray &key)
{
    // A short key would make the schedule read past its end; refuse it.
    if (!acceptsKey(key))
        return QByteArray();
    const int keyBytes = 4 * m_nk;
    const int words = m_nb * (m_nr + 1);
    // Room for the longest schedule, AES-256 with 4 * (14 + 1) = 60 words.
    uint32_t schedule[60];
    NuvAes::expandKeyWords(schedule, reinterpret_cast<const uint8_t *>(key.constData()), m_nk);
    // Bytes beyond the key size play no part; they stay behind the round keys.
    QByteArray expanded(4 * words + key.size() - keyBytes, Qt::Uninitialized);
    // Each word is written with its highest byte first, whatever the byte order of the machine.
    // addRoundKey() then reads the keys byte by byte.
    auto *w = reinterpret_cast<quint8 *>(expanded.data());
    for (int i = 0; i < words; ++i) {
        w[4 * i] = quint8(schedule[i] >> 24);
        w[4 * i + 1] = quint8(schedule[i] >> 16);
        w[4 * i + 2] = quint8(schedule[i] >> 8);
        w[4 * i + 3] = quint8(schedule[i]);
    }
    memcpy(w + 4 * words, key.constData() + keyBytes, size_t(key.size() - keyBytes));
    return expanded;
}

QByteArray AESEncryption::getPadding(int currSize, int alignment)
{
    // The outer remainder turns a full alignment into 0: size 20 needs 12 bytes, size 32 needs
    // none. padLastBlock() must follow the same rules, or the engines would give different
    // results.
    int n = (alignment - currSize % alignment) % alignment;
    switch (m_padding) {
    case PKCS7:
        // PKCS7 always adds something, so that the last byte can be read as a count when
        // unpadding.
        if (n == 0)
            n = alignment;
        return QByteArray(n, char(n));
    case ISO:
        if (n == 0)
            return QByteArray();
        return QByteArray(1, char(0x80)) + QByteArray(n - 1, '\0');
    default:
        return QByteArray(n, '\0');
    }
}

// The last block of the padded text in @p block: the @p rest bytes after
// the whole blocks, then what getPadding() would append. False when there
// is no such block (an aligned text whose padding adds nothing).
bool AESEncryption::padLastBlock(quint8 *block, const char *rest, int restSize) const
{
    const int n = (kBlock - restSize % kBlock) % kBlock;
    if (m_padding == PKCS7) {
        // A rest of 5 gets eleven bytes of value 11. A rest of 0 gets a whole block of value 16.
        const int pad = n == 0 ? kBlock : n;
        memcpy(block, rest, size_t(restSize));
        memset(block + restSize, pad, size_t(pad));
        return true;
    }
    if (n == 0)
        return false;
    memcpy(block, rest, size_t(restSize));
    memset(block + restSize, 0, size_t(n));
    // The zeros are already in place, so only the mark after the message remains. n is at least 1
    // here, so the index stays inside the block.
    if (m_padding == ISO)
        block[restSize] = 0x80;
    return true;
}

QByteArray AESEncryption::encode(
    const QByteArray &rawText, const QByteArray &key, const QByteArray &iv)
{
    // The block size is also the size of the IV. ECB has no chain and ignores whatever is passed.
    if (m_mode != ECB && iv.size() != kBlock)
        return QByteArray();
    // The switch below has no default, so an unknown mode must be stopped before the uninitialised
    // result could be returned.
    if (m_mode < ECB || m_mode > OFB)
        return QByteArray();
    if (!acceptsKey(key))
        return QByteArray();
    // Read once and kept, so a change of engine in another thread cannot split one message between
    // two engines.
    const NuvAes::Engine engine = NuvAes::engine();
    if (engine == NuvAes::Engine::Reference)
        return processByBlocks(
            rawText + getPadding(rawText.size(), kBlock), expandKey(key), iv, true);

    // Nothing is allocated here but the result: the key goes straight into
    // the engine's schedule, the padding straight into the last block.
    const NuvAes::Ops &ops
        = engine == NuvAes::Engine::Hardware ? *NuvAes::hardwareOps() : NuvAes::portableOps();
    NuvAes::Schedule schedule;
    ops.setKey(schedule, reinterpret_cast<const uint8_t *>(key.constData()), m_nk, false);

    // For 20 bytes with PKCS7 there is one full block and a rest of 4, which becomes a tail block
    // with twelve padding bytes: 32 bytes in all.
    const size_t full = size_t(rawText.size() / kBlock);
    const int rest = rawText.size() % kBlock;
    uint8_t tail[kBlock];
    const bool hasTail = padLastBlock(tail, rawText.constData() + full * kBlock, rest);
    const int total = int(full * kBlock) + (hasTail ? kBlock : 0);
    // Empty text with zero or ISO padding produces no block at all. With PKCS7 it still produces
    // one.
    if (total == 0)
        return QByteArray();

    QByteArray out(total, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const uint8_t *>(rawText.constData());
    auto *dst = reinterpret_cast<uint8_t *>(out.data());
    uint8_t *dstTail = dst + full * kBlock;
    // A working copy of the IV. The full blocks and the tail use the same array in two calls, so
    // the tail carries on the chain instead of starting again from the IV.
    uint8_t chain[kBlock] = {};
    if (m_mode != ECB)
        memcpy(chain, iv.constData(), kBlock);

    switch (m_mode) {
    case ECB:
        ops.ecbEncrypt(schedule, in, dst, full);
        if (hasTail)
            ops.ecbEncrypt(schedule, tail, dstTail, 1);
        break;
    case CBC:
        ops.cbcEncrypt(schedule, chain, in, dst, full);
        if (hasTail)
            ops.cbcEncrypt(schedule, chain, tail, dstTail, 1);
        break;
    case CFB:
        ops.cfbEncrypt(schedule, chain, in, dst, full * kBlock);
        if (hasTail)
            ops.cfbEncrypt(schedule, chain, tail, dstTail, kBlock);
        break;
    case OFB:
        ops.ofb(schedule, chain, in, dst, full * kBlock);
        if (hasTail)
            ops.ofb(schedule, chain, tail, dstTail, kBlock);
        break;
    }
    return out;
}

// Returns the text with its padding still on, to be removed by removePadding(). An empty result
// stands for refused arguments as well as for empty input.
QByteArray AESEncryption::decode(
    const QByteArray &rawText, const QByteArray &key, const QByteArray &iv)
{
    if (m_mode != ECB && iv.size() != kBlock)
        return QByteArray();
    if (m_mode < ECB || m_mode > OFB)
        return QByteArray();
    // ECB and CBC work on whole blocks only; a ragged end would have them
    // read past the input.
    if ((m_mode == ECB || m_mode == CBC) && rawText.size() % kBlock != 0)
        return QByteArray();
    if (!acceptsKey(key) || rawText.isEmpty())
        return QByteArray();
    const NuvAes::Engine engine = NuvAes::engine();
    if (engine == NuvAes::Engine::Reference)
        return processByBlocks(rawText, expandKey(key), iv, false);

    const NuvAes::Ops &ops
        = engine == NuvAes::Engine::Hardware ? *NuvAes::hardwareOps() : NuvAes::portableOps();
    NuvAes::Schedule schedule;
    // Only ECB and CBC run the inverse cipher and need the schedule for it. CFB and OFB decipher
    // by running the cipher forwards and combining its output with the text by XOR.
    ops.setKey(schedule, reinterpret_cast<const uint8_t *>(key.constData()), m_nk,
        m_mode == ECB || m_mode == CBC);

    QByteArray out(rawText.size(), Qt::Uninitialized);
    const auto *in = reinterpret_cast<const uint8_t *>(rawText.constData());
    auto *dst = reinterpret_cast<uint8_t *>(out.data());
    const auto bytes = size_t(rawText.size());
    uint8_t chain[kBlock] = {};
    if (m_mode != ECB)
        memcpy(chain, iv.constData(), kBlock);

    switch (m_mode) {
    case ECB:
        ops.ecbDecrypt(schedule, in, dst, bytes / kBlock);
        break;
    case CBC:
        ops.cbcDecrypt(schedule, chain, in, dst, bytes / kBlock);
        break;
    // CFB and OFB take a length in bytes rather than blocks, as their input may end in a partial
    // block.
    case CFB:
        ops.cfbDecrypt(schedule, chain, in, dst, bytes);
        break;
    case OFB:
        ops.ofb(schedule, chain, in, dst, bytes);
        break;
    }
    return out;
}

// The modes as chains of whole-array operations over the textbook cipher.
QByteArray AESEncryption::processByBlocks(
    const QByteArray &text, const QByteArray &expanded, const QByteArray &iv, bool encrypt)
{
    QByteArray out;
    QByteArray chain = iv;
    // The OFB key stream depends on the key and IV alone, so it is made first and the direction
    // does not matter. It is produced in whole blocks, and byteXor() cuts off the surplus: 20
    // bytes of text use 20 of 32.
    if (m_mode == OFB) {
        QByteArray stream;
        do {
            chain = cipher(expanded, chain);
            stream += chain;
        } while (stream.size() < text.size());
        return byteXor(text, stream);
    }
    for (int pos = 0; pos < text.size(); pos += kBlock) {
        const QByteArray block = text.mid(pos, kBlock);
        switch (m_mode) {
        case ECB:
            out += encrypt ? cipher(expanded, block) : invCipher(expanded, block);
            break;
        case CBC:
            if (encrypt) {
                // Each plain block is mixed with the previous cipher block, or the IV at the
                // start, before enciphering.
                chain = cipher(expanded, byteXor(block, chain));
                out += chain;
            } else {
                // The chain must be used before the next line replaces it with the current cipher
                // block.
                out += byteXor(invCipher(expanded, block), chain);
                chain = block;
            }
            break;
        case CFB: {
            // A short last block gives an equally short piece, because byteXor() stops at the
            // shorter operand.
            const QByteArray piece = byteXor(block, cipher(expanded, chain));
            out += piece;
            // The chain is the cipher text in both directions: the output when enciphering, the
            // input when deciphering.
            chain = encrypt ? piece : block;
            break;
        }
        }
    }
    return out;
}

// The step methods work on m_state, which points into the local array for the length of this call.
// One object can therefore run only one block at a time.
QByteArray AESEncryption::cipher(const QByteArray &expandedKey, const QByteArray &block)
{
    QByteArray state = block;
    state.resize(kBlock);
    // The non-const data() detaches the copy, so the steps do not write into the caller's block.
    m_state = reinterpret_cast<quint8 *>(state.data());
    addRoundKey(0, expandedKey);
    for (int round = 1; round < m_nr; ++round) {
        subBytes();
        shiftRows();
        mixColumns();
        addRoundKey(quint8(round), expandedKey);
    }
    // The last round has no mixColumns(), as the standard defines it. invCipher() correspondingly
    // starts without its inverse.
    subBytes();
    shiftRows();
    addRoundKey(quint8(m_nr), expandedKey);
    // The array leaves this object's control on return, so the pointer is cleared and cannot be
    // left dangling.
    m_state = nullptr;
    return state;
}

QByteArray AESEncryption::invCipher(const QByteArray &expandedKey, const QByteArray &block)
{
    QByteArray state = block;
    state.resize(kBlock);
    m_state = reinterpret_cast<quint8 *>(state.data());
    addRoundKey(quint8(m_nr), expandedKey);
    for (int round = m_nr - 1; round > 0; --round) {
        invShiftRows();
        invSubBytes();
        // The round key is added before invMixColumns() because these are the unchanged encryption
        // round keys. Swapping the two steps would need keys that had gone through invMixColumns()
        // themselves.
        addRoundKey(quint8(round), expandedKey);
        invMixColumns();
    }
    invShiftRows();
    invSubBytes();
    addRoundKey(0, expandedKey);
    m_state = nullptr;
    return state;
}

QByteArray AESEncryption::byteXor(const QByteArray &a, const QByteArray &b)
{
    // The result is as long as the shorter operand. processByBlocks() relies on this for partial
    // blocks and surplus key stream.
    const int n = qMin(a.size(), b.size());
    QByteArray out(n, Qt::Uninitialized);
    NuvAes::Modes::xorBytes(reinterpret_cast<uint8_t *>(out.data()),
        reinterpret_cast<const uint8_t *>(a.constData()),
        reinterpret_cast<const uint8_t *>(b.constData()), size_t(n));
    return out;
}

void AESEncryption::addRoundKey(quint8 round, const QByteArray &expandedKey)
{
    // Round keys lie back to back, 16 bytes each, so that of round 10 starts at byte 160.
    const auto *k = reinterpret_cast<const quint8 *>(expandedKey.constData()) + kBlock * round;
    for (int i = 0; i < kBlock; ++i)
        m_state[i] ^= k[i];
}

void AESEncryption::subBytes()
{
    for (int i = 0; i < kBlock; ++i)
        m_state[i] = getSBoxValue(m_state[i]);
}

void AESEncryption::invSubBytes()
{
    for (int i = 0; i < kBlock; ++i)
        m_state[i] = getSBoxInvert(m_state[i]);
}

// The state is column-major: byte 4c + r is row r of column c. Row r turns
// left by r columns when enciphering.
void AESEncryption::shiftRows()
{
    for (int r = 1; r < 4; ++r) {
        // The row is collected first because writing in place would overwrite bytes still to be
        // read. In row 1, byte 5 moves to 1 and byte 1 goes round to 13.
        quint8 row[4];
        for (int c = 0; c < 4; ++c)
            row[c] = m_state[4 * ((c + r) % 4) + r];
        for (int c = 0; c < 4; ++c)
            m_state[4 * c + r] = row[c];
    }
}

void AESEncryption::invShiftRows()
{
    for (int r = 1; r < 4; ++r) {
        quint8 row[4];
        // The same indices with source and target exchanged: in row 1, byte 13 returns to 1.
        for (int c = 0; c < 4; ++c)
            row[(c + r) % 4] = m_state[4 * c + r];
        for (int c = 0; c < 4; ++c)
            m_state[4 * c + r] = row[c];
    }
}

void AESEncryption::mixColumns()
{
    for (int c = 0; c < 4; ++c) {
        quint8 *col = m_state + 4 * c;
        // Copies are needed because the last line uses a0 after col[0] has been overwritten.
        const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        const quint8 all = a0 ^ a1 ^ a2 ^ a3;
        // Equals 2*a0 + 3*a1 + a2 + a3 in the cipher's field, where addition is XOR, with a single
        // doubling. The column db 13 53 45 has the sum de, and db ^ de ^ xtime(c8) = 05 ^ 8b = 8e.
        col[0] = a0 ^ all ^ NuvAes::xtime(a0 ^ a1);
        col[1] = a1 ^ all ^ NuvAes::xtime(a1 ^ a2);
        col[2] = a2 ^ all ^ NuvAes::xtime(a2 ^ a3);
        col[3] = a3 ^ all ^ NuvAes::xtime(a3 ^ a0);
    }
}

void AESEncryption::invMixColumns()
{
    for (int c = 0; c < 4; ++c) {
        quint8 *col = m_state + 4 * c;
        const quint8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        // The factors 14, 11, 13, 9 form the inverse of the matrix in mixColumns(). Each following
        // row is the one above turned right by one place.
        col[0] = NuvAes::gmul(a0, 14) ^ NuvAes::gmul(a1, 11) ^ NuvAes::gmul(a2, 13)
            ^ NuvAes::gmul(a3, 9);
        col[1] = NuvAes::gmul(a0, 9) ^ NuvAes::gmul(a1, 14) ^ NuvAes::gmul(a2, 11)
            ^ NuvAes::gmul(a3, 13);
        col[2] = NuvAes::gmul(a0, 13) ^ NuvAes::gmul(a1, 9) ^ NuvAes::gmul(a2, 14)
            ^ NuvAes::gmul(a3, 11);
        col[3] = NuvAes::gmul(a0, 11) ^ NuvAes::gmul(a1, 13) ^ NuvAes::gmul(a2, 9)
            ^ NuvAes::gmul(a3, 14);
    }
}
