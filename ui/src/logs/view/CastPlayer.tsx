// Plays a recording in a read-only terminal: pauses longer than two seconds are shortened,
// with seeking and speeds from 0.5x to 4x.
import { useEffect, useMemo, useRef, useState } from "react";
import { Pause, Play, RotateCcw } from "lucide-react";
import { Button, Select, Slider } from "../../kit/ui";
import { openCastScreen, type CastScreen } from "../../terminal/widget/castScreen";
import { castTimeline, stepsUpTo, type Cast } from "../model/cast";

const POSITION_UPDATE_MS = 100;
const SPEEDS = ["0.5", "1", "2", "4"] as const;

function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
}

export function CastPlayer({ cast }: { cast: Cast }) {
  const host = useRef<HTMLDivElement>(null);
  const { times, total } = useMemo(() => castTimeline(cast.events), [cast]);
  const [playing, setPlaying] = useState(false);
  const [shown, setShown] = useState(0);
  const [speed, setSpeed] = useState<(typeof SPEEDS)[number]>("1");
  const state = useRef({ screen: null as CastScreen | null, next: 0, position: 0, shownAt: 0 });

  const applyTo = (target: number) => {
    const st = state.current;
    const screen = st.screen;
    if (!screen) return;
    const to = Math.min(Math.max(0, target), total);
    if (to < st.position) {
      screen.reset(cast.width, cast.height);
      st.next = 0;
    }
    const { steps, next } = stepsUpTo(cast.events, times, st.next, to);
    for (const s of steps) {
      if ("write" in s) screen.write(s.write);
      else screen.resize(s.resize.cols, s.resize.rows);
    }
    st.next = next;
    st.position = to;
  };

  useEffect(() => {
    if (!host.current) return;
    const screen = openCastScreen(host.current, cast.width, cast.height);
    state.current = { screen, next: 0, position: 0, shownAt: 0 };
    setShown(0);
    setPlaying(true);
    return () => {
      screen.dispose();
      state.current.screen = null;
    };
  }, [cast]);

  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    let last = performance.now();
    const tick = (now: number) => {
      const st = state.current;
      applyTo(st.position + ((now - last) / 1000) * Number(speed));
      last = now;
      const ended = st.position >= total;
      if (ended || now - st.shownAt >= POSITION_UPDATE_MS) {
        st.shownAt = now;
        setShown(st.position);
      }
      if (ended) setPlaying(false);
      else frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [playing, speed, total]); // eslint-disable-line react-hooks/exhaustive-deps

  const seek = (to: number) => {
    applyTo(to);
    setShown(state.current.position);
  };
  const play = () => {
    if (state.current.position >= total) seek(0);
    setPlaying(true);
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2" data-cast-player="">
      <div className="min-h-0 flex-1 overflow-auto rounded-md bg-[#09090b] p-2">
        <div ref={host} />
      </div>
      <div className="flex items-center gap-2">
        {playing ? (
          <Button size="sm" variant="ghost" onClick={() => setPlaying(false)}>
            <Pause className="size-4" /> Pause
          </Button>
        ) : (
          <Button size="sm" variant="ghost" onClick={play}>
            <Play className="size-4" /> Play
          </Button>
        )}
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            seek(0);
            setPlaying(true);
          }}
        >
          <RotateCcw className="size-4" /> Restart
        </Button>
        <span className="font-mono text-xs tabular-nums" data-cast-position="">
          {clock(shown) + " / " + clock(total)}
        </span>
        <Slider
          aria-label="Position"
          className="min-w-0 flex-1"
          min={0}
          max={Math.max(total, 0.1)}
          step={0.1}
          value={shown}
          onChange={(e) => seek(Number(e.currentTarget.value))}
        />
        <Select aria-label="Playback speed" value={speed} onChange={(e) => setSpeed(e.currentTarget.value as (typeof SPEEDS)[number])}>
          {SPEEDS.map((s) => (
            <option key={s} value={s}>
              {s + "x"}
            </option>
          ))}
        </Select>
      </div>
    </div>
  );
}
