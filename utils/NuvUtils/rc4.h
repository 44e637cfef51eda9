// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QString>

/**
 * The RC4 stream cipher (also known as ARC4). Encryption and decryption are
 * the same operation.
 *
 * Every crypt() call starts its generator indices at zero again, while the
 * permutation keeps the swaps of earlier calls. One crypt() after setKey()
 * therefore gives exactly the standard RC4 output for that key; a second
 * call does not continue the first call's key stream. Data encrypted in
 * several calls must be decrypted with calls of the same lengths, in the same
 * order, on an object keyed the same way. Key a fresh object and make one
 * call when interoperating with other RC4 implementations.
 *
 * An empty key cannot drive the key schedule: setKey() with one leaves the
 * object unkeyed, and crypt() on an unkeyed object returns an empty array and
 * logs a warning.
 *
 * A plain value: copies continue from the same permutation.
 */
class NUVUTILS_EXPORT Rc4 {
public:
    Rc4();
    Rc4(const Rc4 &other);
    Rc4 &operator=(const Rc4 &other);
    ~Rc4();

    /// Keys with @p length bytes at @p key; a null pointer or a length of
    /// zero or less is an empty key.
    void setKey(const unsigned char *key, int length);
    /// Stores @p key and runs the key schedule.
    void setKey(QByteArray key);

    /// @p data XOR the key stream, the same length as @p data; empty when no
    /// key is set.
    QByteArray crypt(QByteArray data);
    /// crypt() of the whole file at @p path; empty, with a warning carrying
    /// the file's error text, when it cannot be opened.
    QByteArray cryptFile(QString path);

    /// Whether a usable (non-empty) key has been set.
    bool isKeyed() const { return m_keyed; }

private:
    void initSandBox();

    QByteArray m_key;
    unsigned char m_state[256];
    bool m_keyed = false;
};
