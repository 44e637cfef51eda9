// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QObject>

/**
 * AES (128-, 192- and 256-bit keys) over byte arrays, in ECB, CBC, CFB
 * (128-bit segments) and OFB, with zero, PKCS#7 or ISO/IEC 7816-4 padding.
 * Results are bit-exact with any standard AES implementation.
 *
 * An instance is configured once and then encodes or decodes any number of
 * messages; it keeps no key between calls. Crypt() and Decrypt() do the same
 * in one call and may be used from any thread; an instance is for one thread
 * at a time.
 *
 * encode() always pads to whole blocks, in every mode (ZERO and ISO add
 * nothing to aligned input, PKCS7 a full block). decode() leaves the padding
 * on; strip it with removePadding() or RemovePadding().
 *
 * Refused input gives an empty array and no message: an IV that is not
 * exactly 16 bytes in CBC, CFB or OFB (ECB ignores the IV), a key shorter
 * than the chosen size (16, 24 or 32 bytes; longer keys use their first
 * bytes), ECB or CBC ciphertext whose length is not a multiple of 16, and a
 * mode outside the enumeration. CFB and OFB decode any length. A wrong key
 * is not detected: decoding returns garbage of the right length.
 *
 * Where the CPU has AES instructions they are used; otherwise a portable
 * table implementation runs. Both give identical bytes.
 */
class NUVUTILS_EXPORT AESEncryption : public QObject {
    Q_OBJECT
public:
    // The enumerations have int as their fixed type so that a value outside
    // them, which the class handles (see below), is well defined.

    /// Key size; a value outside the enumeration gets the AES_128 parameters.
    enum Aes : int {
        AES_128 = 0, ///< 16-byte key, 10 rounds
        AES_192 = 1, ///< 24-byte key, 12 rounds
        AES_256 = 2 ///< 32-byte key, 14 rounds
    };

    /// Block mode; encode() and decode() of a value outside it give an empty array.
    enum Mode : int {
        ECB = 0, ///< each block enciphered alone
        CBC = 1, ///< cipher-block chaining
        CFB = 2, ///< cipher feedback, 16-byte segments
        OFB = 3 ///< output feedback
    };

    /// Padding; encode() pads a value outside it with zero bytes, RemovePadding()
    /// leaves such text unchanged.
    enum Padding : int {
        ZERO = 0, ///< zero bytes up to the block boundary, none when aligned
        PKCS7 = 1, ///< n bytes of value n; a full block of 0x10 when aligned
        ISO = 2 ///< 0x80 then zero bytes up to the boundary, none when aligned
    };

    AESEncryption(Aes level, Mode mode, Padding padding);
    ~AESEncryption() override;

    /// Encrypts @p rawText after padding it to whole blocks.
    QByteArray encode(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv);
    /// Decrypts @p rawText; the padding stays on the result.
    QByteArray decode(const QByteArray &rawText, const QByteArray &key, const QByteArray &iv);
    /// RemovePadding() with this instance's padding.
    QByteArray removePadding(const QByteArray &rawText);
    /**
     * The FIPS-197 key schedule: 176, 208 or 240 bytes of round keys, followed
     * by whatever bytes the key has beyond the chosen size (nothing reads
     * them). Empty for a key shorter than the chosen size.
     */
    QByteArray expandKey(const QByteArray &key);

    static QByteArray Crypt(Aes level, Mode mode, const QByteArray &rawText, const QByteArray &key,
        const QByteArray &iv, Padding padding);
    static QByteArray Decrypt(Aes level, Mode mode, const QByteArray &rawText,
        const QByteArray &key, const QByteArray &iv, Padding padding);
    static QByteArray ExpandKey(Aes level, Mode mode, const QByteArray &key);
    /**
     * Strips padding from decrypted text, trusting its last bytes:
     * ZERO removes every trailing zero byte; PKCS7 removes n bytes when the
     * last byte, read as a signed number n, is 1 to the size (the other pad
     * bytes are not checked); ISO cuts before the last non-zero byte when it
     * is 0x80. Anything else, and empty input, is returned unchanged.
     */
    static QByteArray RemovePadding(const QByteArray &rawText, Padding padding);

private:
    QByteArray getPadding(int currSize, int alignment);
    QByteArray cipher(const QByteArray &expandedKey, const QByteArray &block);
    QByteArray invCipher(const QByteArray &expandedKey, const QByteArray &block);
    QByteArray byteXor(const QByteArray &a, const QByteArray &b);

    void addRoundKey(quint8 round, const QByteArray &expandedKey);
    void subBytes();
    void shiftRows();
    void mixColumns();
    void invSubBytes();
    void invShiftRows();
    void invMixColumns();

    quint8 getSBoxValue(quint8 num) { return m_sbox[num]; }
    quint8 getSBoxInvert(quint8 num) { return m_rsbox[num]; }

    bool acceptsKey(const QByteArray &key) const;
    bool padLastBlock(quint8 *block, const char *rest, int restSize) const;
    QByteArray processByBlocks(
        const QByteArray &text, const QByteArray &expanded, const QByteArray &iv, bool encrypt);

    int m_nb;
    int m_blocklen;
    int m_level;
    int m_mode;
    int m_nk;
    int m_nr;
    int m_padding;
    quint8 *m_state = nullptr;

    quint8 m_sbox[256];
    quint8 m_rsbox[256];
    quint8 m_Rcon[14];
};
