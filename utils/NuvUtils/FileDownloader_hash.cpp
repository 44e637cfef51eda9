// SPDX-License-Identifier: MIT
//
// FileDownloader: the checksums of the body, kept up to date as the bytes are
// stored, so the check at the end is one comparison. With OpenSSL's libcrypto
// (found at configure time) the digests are its EVP ones, several times
// faster than QCryptographicHash's SHA-256 and as fast as a download on
// loopback; without it, QCryptographicHash.

#include "FileDownloader.h"
#include "FileDownloader_p.h"

#include <QCryptographicHash>
#include <QFile>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#ifdef NUV_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#endif

using NuvDownload::HashPipeline;
using NuvDownload::StreamHash;

namespace {

// Pieces waiting for the hashing thread, in bytes.
constexpr qint64 s_maxQueuedBytes = 2 * 1024 * 1024;

} // namespace

#ifdef NUV_HAVE_LIBCRYPTO

struct StreamHash::Engine {
    explicit Engine(Kind kind)
        : md(kind == Md5 ? EVP_md5() : EVP_sha256())
        , context(EVP_MD_CTX_new())
    {
        reset();
    }
    ~Engine() { EVP_MD_CTX_free(context); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    void reset() { ok = context && EVP_DigestInit_ex(context, md, nullptr) == 1; }
    void add(const char *data, qint64 size)
    {
        ok = ok && EVP_DigestUpdate(context, data, size_t(size)) == 1;
    }
    QByteArray result()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok || EVP_DigestFinal_ex(context, digest, &length) != 1)
            return QByteArray(); // matches no expected checksum
        ok = false;
        return QByteArray(reinterpret_cast<const char *>(digest), int(length));
    }

    const EVP_MD *md;
    EVP_MD_CTX *context;
    bool ok = false;
};

#else

struct StreamHash::Engine {
    explicit Engine(Kind kind)
        : hash(kind == Md5 ? QCryptographicHash::Md5 : QCryptographicHash::Sha256)
    {
    }
    void reset() { hash.reset(); }
    void add(const char *data, qint64 size) { hash.addData(data, int(size)); }
    QByteArray result() { return hash.result(); }

    QCryptographicHash hash;
};

#endif

StreamHash::StreamHash(Kind kind)
    : m_engine(std::make_unique<Engine>(kind))
{
}

StreamHash::~StreamHash() = default;

void StreamHash::reset()
{
    m_engine->reset();
}

void StreamHash::add(const char *data, qint64 size)
{
    // QCryptographicHash takes an int at a time.
    constexpr qint64 step = 1 << 30;
    for (qint64 done = 0; done < size; done += step)
        m_engine->add(data + done, qMin(step, size - done));
}

QByteArray StreamHash::hexResult()
{
    return m_engine->result().toHex();
}

struct HashPipeline::State {
    StreamHash *md5 = nullptr;
    StreamHash *sha256 = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    qint64 queuedBytes = 0;
    bool hashing = false;
    bool stop = false;
    std::thread thread;

    void run()
    {
        std::unique_lock<std::mutex> locker(lock);
        for (;;) {
            changed.wait(locker, [this] { return stop || !queue.empty(); });
            if (stop)
                return;
            const QByteArray piece = queue.front();
            queue.pop_front();
            hashing = true;
            locker.unlock();
            if (md5)
                md5->add(piece.constData(), piece.size());
            if (sha256)
                sha256->add(piece.constData(), piece.size());
            locker.lock();
            hashing = false;
            queuedBytes -= piece.size();
            changed.notify_all();
        }
    }
};

HashPipeline::HashPipeline(StreamHash *md5, StreamHash *sha256)
    : m_state(std::make_unique<State>())
{
    m_state->md5 = md5;
    m_state->sha256 = sha256;
    m_state->thread = std::thread([state = m_state.get()] { state->run(); });
}

HashPipeline::~HashPipeline()
{
    {
        std::lock_guard<std::mutex> locker(m_state->lock);
        m_state->stop = true;
    }
    m_state->changed.notify_all();
    m_state->thread.join();
}

void HashPipeline::add(const QByteArray &piece)
{
    std::unique_lock<std::mutex> locker(m_state->lock);
    m_state->changed.wait(locker, [this] { return m_state->queuedBytes < s_maxQueuedBytes; });
    m_state->queue.push_back(piece);
    m_state->queuedBytes += piece.size();
    m_state->changed.notify_all();
}

void HashPipeline::wait()
{
    std::unique_lock<std::mutex> locker(m_state->lock);
    m_state->changed.wait(locker, [this] { return m_state->queue.empty() && !m_state->hashing; });
}

// The hashes of the checksums expected, empty again; a resumed download
// hashes the part it keeps first, through the handle it writes.
bool FileDownloader::beginHashes()
{
    auto prepare = [](std::unique_ptr<StreamHash> &hash, bool wanted, StreamHash::Kind kind) {
        if (!wanted)
            hash.reset();
        else if (hash)
            hash->reset();
        else
            hash = std::make_unique<StreamHash>(kind);
    };
    // The thread of an earlier start must let go of the hashes first.
    d->m_hashPipeline.reset();
    prepare(d->m_md5Hash, !m_fileMd5.isEmpty(), StreamHash::Md5);
    prepare(d->m_sha256Hash, !d->m_fileSha256.isEmpty(), StreamHash::Sha256);
    if (!d->m_md5Hash && !d->m_sha256Hash)
        return true;
    if (!d->m_partialActive)
        return true;
    d->m_hashPipeline = std::make_unique<HashPipeline>(d->m_md5Hash.get(), d->m_sha256Hash.get());
    if (d->m_resumeOffset <= 0)
        return true;
    QFile &file = *m_partialFile;
    if (!file.seek(0))
        return false;
    QByteArray buffer(int(NuvDownload::s_maxReadPiece), Qt::Uninitialized);
    qint64 left = d->m_resumeOffset;
    while (left > 0) {
        const qint64 n = file.read(buffer.data(), qMin<qint64>(left, buffer.size()));
        if (n <= 0)
            return false;
        d->m_hashPipeline->add(buffer.left(int(n)));
        left -= n;
    }
    return file.seek(file.size());
}

void FileDownloader::hashChunk(const char *data, qint64 size)
{
    if (d->m_md5Hash)
        d->m_md5Hash->add(data, size);
    if (d->m_sha256Hash)
        d->m_sha256Hash->add(data, size);
}

bool FileDownloader::checksumsMatch()
{
    if (d->m_hashPipeline)
        d->m_hashPipeline->wait();
    const bool md5Ok = !d->m_md5Hash || d->m_md5Hash->hexResult() == m_fileMd5.toLower();
    const bool shaOk
        = !d->m_sha256Hash || d->m_sha256Hash->hexResult() == d->m_fileSha256.toLower();
    return md5Ok && shaOk;
}
