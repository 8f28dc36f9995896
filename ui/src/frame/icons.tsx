// The interface's icons, drawn as SVG so that they show on a machine whose
// fonts lack the symbols. Each takes the size of the text around it and its
// colour; give `label` when the icon is the only content of a control.
import type { ReactNode, SVGProps } from "react";

type IconProps = { label?: string; size?: number | string; className?: string } & Omit<SVGProps<SVGSVGElement>, "children">;

function svg(name: string, body: ReactNode, filled = false) {
  function Icon({ label, size = "1em", className = "", ...rest }: IconProps) {
    return (
      <svg
        viewBox="0 0 24 24"
        width={size}
        height={size}
        fill={filled ? "currentColor" : "none"}
        stroke={filled ? "none" : "currentColor"}
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
        className={`inline-block shrink-0 align-[-0.125em] ${className}`}
        role={label ? "img" : undefined}
        aria-label={label}
        aria-hidden={label ? undefined : true}
        data-icon={name}
        {...rest}
      >
        {label && <title>{label}</title>}
        {body}
      </svg>
    );
  }
  Icon.displayName = `Icon(${name})`;
  return Icon;
}

export const CrosshairIcon = svg(
  "crosshair",
  <>
    <circle cx="12" cy="12" r="8" />
    <path d="M12 2v5M12 17v5M2 12h5M17 12h5" />
  </>,
);
export const MaximizeIcon = svg("maximize", <path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5" />);
export const TrashIcon = svg(
  "trash",
  <>
    <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
  </>,
);
export const MicIcon = svg(
  "mic",
  <>
    <rect x="9" y="3" width="6" height="11" rx="3" />
    <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
  </>,
);
export const DownloadIcon = svg("download", <path d="M12 4v11M7 10l5 5 5-5M5 20h14" />);
export const GripIcon = svg(
  "grip",
  <>
    {[6, 12, 18].flatMap((y) => [9, 15].map((x) => <circle key={`${x}-${y}`} cx={x} cy={y} r="1.5" fill="currentColor" stroke="none" />))}
  </>,
);
export const ClockIcon = svg(
  "clock",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 7v5l3 2" />
  </>,
);
export const InfoIcon = svg(
  "info",
  <>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v6M12 7.5v.5" />
  </>,
);
export const RefreshIcon = svg("refresh", <path d="M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5" />);
export const CloseIcon = svg("close", <path d="M6 6l12 12M18 6L6 18" />);
export const CheckIcon = svg("check", <path d="M5 12.5l4.5 4.5L19 7" />);
export const PencilIcon = svg("pencil", <path d="M4 20l1-4L16 5l3 3L8 19l-4 1zM14 7l3 3" />);
export const ChevronDownIcon = svg("chevron-down", <path d="M6 9l6 6 6-6" />);
export const ChevronRightIcon = svg("chevron-right", <path d="M9 6l6 6-6 6" />);
export const ChevronUpIcon = svg("chevron-up", <path d="M6 15l6-6 6 6" />);
export const PlayIcon = svg("play", <path d="M8 5l11 7-11 7z" />, true);
export const StarIcon = svg("star", <path d="M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z" />, true);
export const StarOutlineIcon = svg("star-outline", <path d="M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1L3.2 9.5l6.1-.9z" />);
export const SearchIcon = svg(
  "search",
  <>
    <circle cx="11" cy="11" r="6" />
    <path d="M20 20l-4.5-4.5" />
  </>,
);
