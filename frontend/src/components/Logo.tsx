export function Logo({ size = 40 }: { size?: number }) {
  return (
    <div className="logo" style={{ width: size, height: size, fontSize: size * 0.5 }} aria-hidden="true">
      T
    </div>
  );
}
