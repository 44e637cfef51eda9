// SPDX-License-Identifier: MIT
//
// Implementation notes: crypt() works on a 32-bit copy of the permutation and
// assembles eight key-stream bytes into one 64-bit word before XORing it onto
// the data. Byte-wide state forces a zero-extension on every lookup and a
// byte store per output; the wide copy keeps the generator loop within the
// speed of OpenSSL's assembly. The copy is written back so that the byte
// permutation member stays the one state of the object.
#include "rc4.h"

#include "nuvlogging_p.h"

#include <QFile>
#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <utility>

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
    uint32_t j = 0;
    const auto next = [&s, &i, &j]() -> uint32_t {
        i = (i + 1) & 0xffu;
        const uint32_t si = s[i];
        j = (j + si) & 0xffu;
        const uint32_t sj = s[j];
        s[i] = sj;
        s[j] = si;
        return s[(si + sj) & 0xffu];
    };

    int n = 0;
    for (; n + 8 <= length; n += 8) {
        uint64_t stream = 0;
        for (int b = 0; b < 8; ++b)
            stream |= static_cast<uint64_t>(next()) << (8 * b);
        // Little-endian assembly of the stream word; swap it on big-endian
        // hosts so that byte b of memory still meets key-stream byte b.
        if (Q_BYTE_ORDER == Q_BIG_ENDIAN)
            stream = qbswap(stream);
        uint64_t word;
        std::memcpy(&word, in + n, sizeof word);
        word ^= stream;
        std::memcpy(out + n, &word, sizeof word);
    }
    for (; n < length; ++n)
        out[n] = static_cast<unsigned char>(in[n] ^ next());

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
