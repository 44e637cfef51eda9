// SPDX-License-Identifier: MIT
//
// Implementation notes: crypt() works on a 32-bit copy of the permutation and
// assembles eight key-stream bytes into one 64-bit word before XORing it onto
// the data, which saves a byte store per output and a zero-extension per
// lookup. On x86-64 the eight steps are written in assembly (see nextWord());
// elsewhere the same steps are plain C++. The copy is written back, so the
// byte permutation member stays the one state of the object.
#include "rc4.h"

#include "nuvlogging_p.h"

#include <QFile>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// One step of the generator on the 32-bit copy of the permutation.
Q_ALWAYS_INLINE uint32_t nextByte(uint32_t *s, uint32_t &i, uint64_t &j)
{
    i = (i + 1) & 0xffu;
    const uint32_t si = s[i];
    j = (j + si) & 0xffu;
    const uint32_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    return s[(si + sj) & 0xffu];
}

// Eight steps with i running from base to base + 7; base is a multiple of 8,
// so i never wraps inside and s[i] sits at a fixed offset from s + base.
// Returns the eight key-stream bytes, the first in the lowest byte.
Q_ALWAYS_INLINE uint64_t nextWord(uint32_t *s, uint32_t base, uint64_t &j)
{
    uint32_t *p = s + base;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Byte-wide adds wrap j and si + sj modulo 256 for free, and each byte
    // drops into the word with one merge and a rotate: eight instructions a
    // byte where the compiler's own code needs thirteen. All values stay
    // below 256, so the full registers serve as indices.
    uint64_t word = 0;
    uint64_t si;
    uint64_t sj;
    asm("movl 0(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 0(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        "movl 4(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 4(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        "movl 8(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 8(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        "movl 12(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 12(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        "movl 16(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 16(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        "movl 20(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 20(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        "movl 24(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 24(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        "movl 28(%[p]), %k[si]\n\t"
        "addb %b[si], %b[j]\n\t"
        "movl (%[s],%[j],4), %k[sj]\n\t"
        "movl %k[si], (%[s],%[j],4)\n\t"
        "movl %k[sj], 28(%[p])\n\t"
        "addb %b[si], %b[sj]\n\t"
        "movb (%[s],%[sj],4), %b[word]\n\t"
        "rorq $8, %[word]\n\t"
        : [j] "+r"(j), [word] "+r"(word), [si] "=&r"(si), [sj] "=&r"(sj)
        : [s] "r"(s), [p] "r"(p)
        : "memory", "cc");
    return word;
#else
    uint64_t word = 0;
    for (int k = 0; k < 8; ++k) {
        const uint32_t si = p[k];
        j = (j + si) & 0xffu;
        const uint32_t sj = s[j];
        p[k] = sj;
        s[j] = si;
        word |= uint64_t(s[(si + sj) & 0xffu]) << (8 * k);
    }
    return word;
#endif
}

} // namespace

Rc4::Rc4()
{
    std::memset(m_state, 0, sizeof m_state);
}

Rc4::Rc4(const Rc4 &other)
    : m_key(other.m_key)
    , m_keyed(other.m_keyed)
{
    std::memcpy(m_state, other.m_state, sizeof m_state);
}

Rc4 &Rc4::operator=(const Rc4 &other)
{
    if (this != &other) {
        m_key = other.m_key;
        m_keyed = other.m_keyed;
        std::memcpy(m_state, other.m_state, sizeof m_state);
    }
    return *this;
}

Rc4::~Rc4() = default;

void Rc4::setKey(const unsigned char *key, int length)
{
    // QByteArray(const char *, negative) would measure a C string instead.
    if (!key || length <= 0) {
        setKey(QByteArray());
        return;
    }
    setKey(QByteArray(reinterpret_cast<const char *>(key), length));
}

void Rc4::setKey(QByteArray key)
{
    m_key = std::move(key);
    initSandBox();
}

void Rc4::initSandBox()
{
    // The schedule takes the key position modulo the key length, so an empty
    // key has no schedule at all.
    m_keyed = !m_key.isEmpty();
    if (!m_keyed) {
        std::memset(m_state, 0, sizeof m_state);
        return;
    }
    for (int i = 0; i < 256; ++i)
        m_state[i] = static_cast<unsigned char>(i);
    const auto *key = reinterpret_cast<const unsigned char *>(m_key.constData());
    const int keyLength = m_key.size();
    unsigned j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + m_state[i] + key[i % keyLength]) & 0xffu;
        std::swap(m_state[i], m_state[j]);
    }
}

QByteArray Rc4::crypt(QByteArray data)
{
    if (!m_keyed) {
        qCWarning(nuvCipher) << "Rc4::crypt: no key set, returning no data";
        return QByteArray();
    }
    const int length = data.size();
    if (length == 0)
        return QByteArray();

    QByteArray result(length, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    auto *out = reinterpret_cast<unsigned char *>(result.data());

    uint32_t s[256];
    for (int k = 0; k < 256; ++k)
        s[k] = m_state[k];

    // Indices restart with every call; only the permutation carries over.
    uint32_t i = 0;
    uint64_t j = 0;
    int n = 0;
    // Single steps up to i = 7, whole words while they fit, single steps after.
    for (; n < length && n < 7; ++n)
        out[n] = static_cast<unsigned char>(in[n] ^ nextByte(s, i, j));
    for (; n + 8 <= length; n += 8) {
        // The word holds the stream little-endian: byte b in memory must meet
        // key-stream byte b on any host.
        const uint64_t stream = qToLittleEndian<quint64>(nextWord(s, (i + 1) & 0xffu, j));
        i = (i + 8) & 0xffu;
        uint64_t word;
        std::memcpy(&word, in + n, sizeof word);
        word ^= stream;
        std::memcpy(out + n, &word, sizeof word);
    }
    for (; n < length; ++n)
        out[n] = static_cast<unsigned char>(in[n] ^ nextByte(s, i, j));

    for (int k = 0; k < 256; ++k)
        m_state[k] = static_cast<unsigned char>(s[k]);
    return result;
}

QByteArray Rc4::cryptFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(nuvCipher).noquote() << file.errorString();
        return QByteArray();
    }
    const QByteArray bytes = file.readAll();
    file.close();
    return crypt(bytes);
}
