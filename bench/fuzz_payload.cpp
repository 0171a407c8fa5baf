// libFuzzer target for the payload reader: checks and loads arbitrary files in both load modes and
// reads every entry back. An input whose first byte is even gets a correct frame (digests and
// total size) around the rest, so that the fuzzer reaches the entry records behind the SHA-1.

#include "setup/extraresmanager.h"
#include "setup/payloadformat.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace {

QByteArray Framed(const QByteArray &body)
{
    Sha1 hash;
    hash.add(body.constData(), body.size());
    const QByteArray digest = hash.hexDigest();
    QByteArray payload = digest + body + digest;
    PutUInt32(payload, quint32(body.size() + PayloadFrameSize));
    return payload;
}

void ReadEveryEntry(const TExtraResources &entries)
{
    char buffer[512];
    for (int i = 0; i < entries.Count(); ++i) {
        ByteStream &data = entries.Items(i).Data();
        data.Seek(0, SeekFromBeginning);
        qint64 total = 0;
        for (qint64 got; (got = data.Read(buffer, sizeof buffer)) > 0;)
            total += got;
        if (total != data.size())
            __builtin_trap();
    }
}

void Load(const QString &path, bool readOnly)
{
    TExtraResManager manager;
    manager.TempOptions().SetUseTempFiles(false);
    try {
        manager.LoadFromFile(path, readOnly);
        ReadEveryEntry(manager.Resources());
    } catch (const MessageError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const QByteArray file = data[0] % 2 == 0 ? Framed(rest) : rest;

    const int descriptor = memfd_create("payload", 0);
    if (descriptor < 0 || write(descriptor, file.constData(), size_t(file.size())) != file.size())
        __builtin_trap();
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(descriptor);

    std::vector<TExtraResEntryInfo> directory;
    TExtraResInfo info;
    info.Directory = &directory;
    const bool found = TExtraResManager::ContainsExtraResources(path, &info);
    if (found && directory.size() != info.Count)
        __builtin_trap();
    Load(path, true);
    Load(path, false);
    close(descriptor);
    return 0;
}
