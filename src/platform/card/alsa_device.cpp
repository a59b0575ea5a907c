#include "platform/card/alsa_device.h"

#include <alsa/asoundlib.h>

#include <string>

#include "platform/process/dynamic_library.h"

namespace {

constexpr const char* kLibraryName = "libasound.so.2";
constexpr const char* kDeviceName = "default";
constexpr std::uint32_t kUsPerMs = 1000;
// snd_pcm_set_params: let ALSA resample when the device cannot run at the card's rate.
constexpr int kAllowResampling = 1;
// snd_pcm_recover: do not print why the stream was recovered.
constexpr int kRecoverSilently = 1;
constexpr unsigned int kChannels = 1;

// The library's entry points, found with dlsym so that the program does not link against it.
struct AlsaLibrary {
    decltype(&snd_pcm_open) pcm_open = nullptr;
    decltype(&snd_pcm_set_params) pcm_set_params = nullptr;
    decltype(&snd_pcm_writei) pcm_writei = nullptr;
    decltype(&snd_pcm_recover) pcm_recover = nullptr;
    decltype(&snd_pcm_drain) pcm_drain = nullptr;
    decltype(&snd_pcm_close) pcm_close = nullptr;
    decltype(&snd_pcm_type) pcm_type = nullptr;
    decltype(&snd_pcm_type_name) pcm_type_name = nullptr;
    decltype(&snd_strerror) strerror = nullptr;
    decltype(&snd_lib_error_set_handler) error_set_handler = nullptr;
};

// ALSA prints its own complaints to standard error; the program says once, itself, what failed.
void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Loads the library at the first call; it is never closed.
Status loadLibrary(LoadedLibrary<AlsaLibrary>& loaded)
{
    return loaded.load(kLibraryName, [](SymbolFinder& find, AlsaLibrary& library) {
        find("snd_pcm_open", library.pcm_open);
        find("snd_pcm_set_params", library.pcm_set_params);
        find("snd_pcm_writei", library.pcm_writei);
        find("snd_pcm_recover", library.pcm_recover);
        find("snd_pcm_drain", library.pcm_drain);
        find("snd_pcm_close", library.pcm_close);
        find("snd_pcm_type", library.pcm_type);
        find("snd_pcm_type_name", library.pcm_type_name);
        find("snd_strerror", library.strerror);
        find("snd_lib_error_set_handler", library.error_set_handler);
        if (!find.missing())
            library.error_set_handler(ignoreAlsaMessage);
    });
}

// A user who set up ~/.asoundrc needs to see which device was tried and, once it opened,
// what kind of device the configuration made of it (HW, PULSE, FILE and so on).
std::string deviceProblem(const AlsaLibrary& library, snd_pcm_t* pcm, int error)
{
    std::string device = std::string("device \"") + kDeviceName + "\"";
    if (pcm != nullptr)
        device += std::string(" (") + library.pcm_type_name(library.pcm_type(pcm)) + ")";
    return device + ": " + library.strerror(error);
}

class AlsaDevice : public SoundDevice {
public:
    AlsaDevice(const AlsaLibrary& library, snd_pcm_t* pcm) : library_(library), pcm_(pcm) {}

    ~AlsaDevice() override { library_.pcm_close(pcm_); }

    Status write(const std::int16_t* samples, std::size_t count) override
    {
        // Mono: snd_pcm_writei's frames are the samples.
        while (count > 0) {
            snd_pcm_sframes_t written = library_.pcm_writei(pcm_, samples, count);
            if (written < 0) {
                // An underrun (the program paused between sounds) or a suspend: start again.
                const int error = library_.pcm_recover(pcm_, static_cast<int>(written),
                                                       kRecoverSilently);
                if (error < 0)
                    return Status::refused("ALSA: " + deviceProblem(library_, pcm_, error));
                continue;
            }
            samples += written;
            count -= static_cast<std::size_t>(written);
        }
        return Status();
    }

    void drain() override { library_.pcm_drain(pcm_); }

private:
    const AlsaLibrary& library_;
    snd_pcm_t* pcm_;
};

} // namespace

struct AlsaOpener::Library : LoadedLibrary<AlsaLibrary> {};

AlsaOpener::AlsaOpener() = default;
AlsaOpener::~AlsaOpener() = default;

Status AlsaOpener::open(std::uint32_t rate_hz, std::uint32_t latency_ms,
                        std::unique_ptr<SoundDevice>& device)
{
    device.reset();
    if (!library_)
        library_ = std::make_unique<Library>();
    if (const Status loaded = loadLibrary(*library_); !loaded.ok())
        return loaded;
    const AlsaLibrary* library = &library_->entries();
    snd_pcm_t* pcm = nullptr;
    int error = library->pcm_open(&pcm, kDeviceName, SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0)
        return Status::refused(deviceProblem(*library, nullptr, error));
    error = library->pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    kChannels, rate_hz, kAllowResampling, latency_ms * kUsPerMs);
    if (error < 0) {
        const Status problem = Status::refused(deviceProblem(*library, pcm, error));
        library->pcm_close(pcm);
        return problem;
    }
    device = std::make_unique<AlsaDevice>(*library, pcm);
    return Status();
}
