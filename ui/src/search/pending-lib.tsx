export function FaceAvatar({
  crop,
  name,
  className,
}: {
  crop: string | null;
  name: string | null;
  className?: string;
}) {
  return (
    <span
      className={
        "grid place-items-center overflow-hidden rounded-full bg-muted " + (className ?? "")
      }
    >
      {crop ? (
        <img alt="" src={crop} className="size-full object-cover" />
      ) : (
        (name ?? "?").slice(0, 1)
      )}
    </span>
  );
}
