// A technical value (host, address, port) that may wrap: a line break is allowed after each dot, hyphen and
// slash and before a colon, so a narrow column breaks it between its parts rather than between two letters. An
// IPv6 address in square brackets (a server before its port) stays whole: its groups on separate lines would
// read as parts of other addresses.
import { Fragment } from "react";

export function Breakable({ text }: { text: string }) {
  const bracketed = /^\[[^\]]*\]/.exec(text)?.[0];
  const rest = bracketed ? text.slice(bracketed.length) : text;
  const parts = [...(bracketed ? [bracketed] : []), ...rest.split(/(?<=[./-])|(?=:)/).filter(Boolean)];
  return (
    <>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {i === 0 && bracketed ? <span className="nowrap">{part}</span> : part}
        </Fragment>
      ))}
    </>
  );
}
