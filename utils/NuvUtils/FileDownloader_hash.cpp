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

// Pieces waiting for a hashing thread, in bytes.
constexpr qint64 s_maxQueuedBytes = 1024 * 1024;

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
    void add(const char *data, qint64 size)
    {
        hash.addData(QByteArray::fromRawData(data, int(size)));
    }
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

// One hash on one thread: MD5 and SHA-256 each get their own, so that the
// slower one sets the pace, not their sum.
struct HashPipeline::Worker {
    explicit Worker(StreamHash *h)
        : hash(h)
        , thread(runWorker, static_cast<void *>(this))
    {
    }
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> locker(lock);
            stop = true;
        }
        changed.notify_all();
        thread.join();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Started through a plain function: a thread state of one of our own
    // types would be exported from the shared library as a weak symbol.
    static void runWorker(void *worker) { static_cast<Worker *>(worker)->run(); }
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
            hash->add(piece.constData(), piece.size());
            locker.lock();
            hashing = false;
            queuedBytes -= piece.size();
            changed.notify_all();
        }
    }
    void add(const QByteArray &piece)
    {
        std::unique_lock<std::mutex> locker(lock);
        changed.wait(locker, [this] { return queuedBytes < s_maxQueuedBytes; });
        queue.push_back(piece);
        queuedBytes += piece.size();
        changed.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> locker(lock);
        changed.wait(locker, [this] { return queue.empty() && !hashing; });
    }

    StreamHash *hash;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<QByteArray> queue;
    qint64 queuedBytes = 0;
    bool hashing = false;
    bool stop = false;
    std::thread thread; // last: started once the rest is set up
};

HashPipeline::HashPipeline(StreamHash *md5, StreamHash *sha256)
{
    for (StreamHash *hash : { md5, sha256 }) {
        if (hash)
            m_workers.push_back(std::make_unique<Worker>(hash));
    }
}

HashPipeline::~HashPipeline() = default;

void HashPipeline::add(const QByteArray &piece)
{
    for (const auto &worker : m_workers)
        worker->add(piece);
}

void HashPipeline::wait()
{
    for (const auto &worker : m_workers)
        worker->wait();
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
