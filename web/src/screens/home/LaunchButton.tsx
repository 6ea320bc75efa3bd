// Home's "Lancer le Jeu": while a launch goes on with its dialog closed, it says so, with the launch's step or
// the sync's percentage.
import { backgroundLaunchTitle, LAUNCH_GOES_ON, useLaunchActivity } from './backgroundLaunch'

export interface LaunchButtonProps {
  // The title while no launch runs in the background.
  title: string
  disabled: boolean
  onLaunch: () => void
}

export function LaunchButton({ title, disabled, onLaunch }: LaunchButtonProps) {
  const { background, detail } = useLaunchActivity()
  return (
    <button
      type="button"
      className={background ? 'ov-btn ov-btn-primary launch-button running' : 'ov-btn ov-btn-primary launch-button'}
      title={background ? backgroundLaunchTitle(detail) : title}
      disabled={disabled}
      onClick={onLaunch}
    >
      {background ? (
        <span className="launch-button-text">
          <span>{LAUNCH_GOES_ON}</span>
          <span className="launch-button-step">{detail}</span>
        </span>
      ) : (
        'Lancer le Jeu'
      )}
    </button>
  )
}
