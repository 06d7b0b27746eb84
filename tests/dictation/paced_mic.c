/* A microphone for the dictation browser tests: an ALSA capture device that plays a raw
 * recording (S16_LE, 16 kHz, mono) at the pace of the clock, then silence. ALSA's `file`
 * plugin hands its whole input file over at once, so a recording there reaches its length
 * limit in a moment; this one records as long as the user holds it.
 *
 *   pcm_type.quenvelmic { lib "/path/libasound_module_pcm_quenvelmic.so" }
 *   pcm.mic { type quenvelmic file "/path/speech.raw" hold "/path/hold" }
 *
 * `hold` (optional): while that file exists, stopping the device waits for it to go, as a
 * device slow to let go would; a test uses it to keep a transcription from starting. */
#ifndef PIC
#define PIC /* a loadable module: ALSA finds the entry point by its versioned name */
#endif
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

enum { RATE = 16000, HOLD_LIMIT_MS = 120000 };

typedef struct {
  snd_pcm_ioplug_t io;
  short *speech;
  size_t speech_frames;
  char *hold;
  int timer;
  struct timespec started;
  snd_pcm_uframes_t taken; /* frames handed to the reader since start */
} mic_t;

static snd_pcm_uframes_t elapsed_frames(const mic_t *m) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ns = (now.tv_sec - m->started.tv_sec) * 1000000000LL + (now.tv_nsec - m->started.tv_nsec);
  return (snd_pcm_uframes_t)(ns / (1000000000LL / RATE));
}

static int arm(mic_t *m, snd_pcm_uframes_t period) {
  long long ns = (long long)period * 1000000000LL / RATE;
  struct itimerspec t = {{ns / 1000000000LL, ns % 1000000000LL}, {ns / 1000000000LL, ns % 1000000000LL}};
  if (period == 0) memset(&t, 0, sizeof t);
  return timerfd_settime(m->timer, 0, &t, NULL) < 0 ? -errno : 0;
}

static int mic_start(snd_pcm_ioplug_t *io) {
  mic_t *m = io->private_data;
  clock_gettime(CLOCK_MONOTONIC, &m->started);
  m->taken = 0;
  return arm(m, io->period_size);
}

static int mic_stop(snd_pcm_ioplug_t *io) {
  mic_t *m = io->private_data;
  arm(m, 0);
  for (int waited = 0; m->hold && access(m->hold, F_OK) == 0 && waited < HOLD_LIMIT_MS; waited += 10) usleep(10000);
  return 0;
}

/* The clock's position within the buffer. A reader that fell behind by a buffer or more gets
 * all but one frame of the buffer, not an overrun, and catches up with the clock: it loses no
 * sound. (A whole buffer ahead would read as no progress at all.) */
static snd_pcm_sframes_t mic_pointer(snd_pcm_ioplug_t *io) {
  mic_t *m = io->private_data;
  if (io->state != SND_PCM_STATE_RUNNING) return 0;
  snd_pcm_uframes_t at = elapsed_frames(m);
  if (at >= m->taken + io->buffer_size) at = m->taken + io->buffer_size - 1;
  return (snd_pcm_sframes_t)(at % io->buffer_size);
}

static snd_pcm_sframes_t mic_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                      snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  mic_t *m = io->private_data;
  char *base = (char *)areas->addr + (areas->first + areas->step * offset) / 8;
  short *out = (short *)base;
  for (snd_pcm_uframes_t i = 0; i < size; i++) {
    size_t at = m->taken + i;
    out[i] = at < m->speech_frames ? m->speech[at] : 0;
  }
  m->taken += size;
  return (snd_pcm_sframes_t)size;
}

static int mic_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents) {
  mic_t *m = io->private_data;
  (void)nfds;
  unsigned long long ticks;
  while (read(m->timer, &ticks, sizeof ticks) > 0) {
  }
  *revents = (pfd[0].revents & POLLIN) ? POLLIN : 0;
  return 0;
}

static int mic_close(snd_pcm_ioplug_t *io) {
  mic_t *m = io->private_data;
  close(m->timer);
  free(m->speech);
  free(m->hold);
  free(m);
  return 0;
}

static const snd_pcm_ioplug_callback_t callbacks = {
    .start = mic_start,
    .stop = mic_stop,
    .pointer = mic_pointer,
    .transfer = mic_transfer,
    .close = mic_close,
    .poll_revents = mic_poll_revents,
};

static int read_all(const char *path, short **data, size_t *frames) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  size_t cap = 1 << 16, len = 0;
  char *buf = malloc(cap);
  for (;;) {
    if (len == cap) {
      char *more = realloc(buf, cap *= 2);
      if (!more) break;
      buf = more;
    }
    ssize_t n = read(fd, buf + len, cap - len);
    if (n <= 0) break;
    len += (size_t)n;
  }
  close(fd);
  *data = (short *)buf;
  *frames = len / 2;
  return 0;
}

SND_PCM_PLUGIN_DEFINE_FUNC(quenvelmic) {
  snd_config_iterator_t i, next;
  const char *file = NULL, *hold = NULL;
  (void)root;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
    if (!strcmp(id, "file") && snd_config_get_string(n, &file) >= 0) continue;
    if (!strcmp(id, "hold") && snd_config_get_string(n, &hold) >= 0) continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }
  if (!file) {
    SNDERR("quenvelmic needs a file");
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_CAPTURE) return -EINVAL;

  mic_t *m = calloc(1, sizeof *m);
  if (!m) return -ENOMEM;
  int err = read_all(file, &m->speech, &m->speech_frames);
  if (err < 0) {
    free(m);
    return err;
  }
  m->hold = hold ? strdup(hold) : NULL;
  m->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  m->io.version = SND_PCM_IOPLUG_VERSION;
  m->io.name = "Quenvel test microphone";
  m->io.callback = &callbacks;
  m->io.private_data = m;
  m->io.poll_fd = m->timer;
  m->io.poll_events = POLLIN;
  m->io.mmap_rw = 0;
  if ((err = snd_pcm_ioplug_create(&m->io, name, stream, mode)) < 0) {
    mic_close(&m->io);
    return err;
  }
  static const unsigned int accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&m->io, SND_PCM_IOPLUG_HW_ACCESS, 2, accesses)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&m->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_RATE, RATE, RATE)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 320, 64000)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&m->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&m->io);
    return err;
  }
  *pcmp = m->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(quenvelmic);
